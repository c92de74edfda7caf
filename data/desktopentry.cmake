# Writes the desktop entry when installing, once the prefix is known (`cmake --install build
# --prefix DIR` chooses it then): Exec= names the installed program by its full path.
# Set before: KESTRO_DATA_IN, KESTRO_DATA_OUT, KESTRO_BINDIR.

if(IS_ABSOLUTE "${KESTRO_BINDIR}")
    set(KESTRO_PROGRAM "${KESTRO_BINDIR}/Kestro")
else()
    set(KESTRO_PROGRAM "${CMAKE_INSTALL_PREFIX}/${KESTRO_BINDIR}/Kestro")
endif()

# Exec= quotes an argument that holds a blank or a reserved character; inside the quotes a
# double quote, backquote, dollar sign or backslash takes a backslash, and a percent sign is
# doubled. Then, as for any text value, each backslash is doubled again.
set(KESTRO_EXEC "${KESTRO_PROGRAM}")
if(KESTRO_EXEC MATCHES "[^-A-Za-z0-9_./+,@:=]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" KESTRO_EXEC "${KESTRO_EXEC}")
    string(REPLACE "%" "%%" KESTRO_EXEC "${KESTRO_EXEC}")
    string(REPLACE "\\" "\\\\" KESTRO_EXEC "${KESTRO_EXEC}")
    set(KESTRO_EXEC "\"${KESTRO_EXEC}\"")
endif()
string(REPLACE "\\" "\\\\" KESTRO_PROGRAM "${KESTRO_PROGRAM}")

configure_file("${KESTRO_DATA_IN}/Kestro.desktop.in" "${KESTRO_DATA_OUT}/Kestro.desktop" @ONLY)
