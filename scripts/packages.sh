# Installs the Debian packages a step needs, only those that are missing.
# Usage: install_packages build|test|bench ...

kestro_packages_build="cmake make g++ pkg-config qt6-base-dev qt6-svg-dev libgtest-dev libsystemd-dev"
kestro_packages_test="xvfb xauth dbus dbus-daemon openbox trayer xdotool x11-utils qt6-qpa-plugins fonts-dejavu-core e2fsprogs util-linux mount procps desktop-file-utils groff-base man-db rsyslog systemd"
kestro_packages_bench="inotify-tools python3 procps rsyslog"

install_packages() {
    local wanted="" missing="" step pkg
    for step in "$@"; do
        eval "wanted=\"\$wanted \$kestro_packages_$step\""
    done
    for pkg in $wanted; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing:$missing"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}
