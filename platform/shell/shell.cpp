/*
 * Keeps the one shell pointer the program shares, without owning it, and builds change records as
 * single malloc blocks, the texts lying right behind the struct so that one free releases all.
 */
#include "shell.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
CShell* g_shell = nullptr;

char16_t* CopyText(char16_t* at, const QString& text) {
    std::memcpy(at, text.utf16(), sizeof(char16_t) * static_cast<size_t>(text.size()));
    at[text.size()] = u'\0';
    return at;
}
} // namespace

CShell* AfxGetShell() {
    return g_shell;
}

void AfxSetShell(CShell* shell) {
    g_shell = shell;
}

FILECHANGENOTIFY* AllocChangeRecord(DWORD eventId, const QString& item1, const QString& item2,
                                    kestro::ProcessRef process, kestro::ServiceStampRef stamp) {
    // The 2 counts both terminators, even for empty items: "/a" and "/bc" take (2 + 3 + 2) * 2 =
    // 14 bytes.
    const size_t texts = sizeof(char16_t) * (static_cast<size_t>(item1.size()) +
                                             static_cast<size_t>(item2.size()) + 2);
    void* block = std::malloc(sizeof(FILECHANGENOTIFY) + texts);
    if (!block)
        throw std::bad_alloc();
    auto* record = new (block) FILECHANGENOTIFY{};
    record->dwRefCount = 1;
    record->fci.cbSize = sizeof(FILECHANGEINFO);
    record->fci.wEventId = eventId;
    record->process = std::move(process);
    record->stamp = std::move(stamp);
    auto* text = reinterpret_cast<char16_t*>(record + 1);
    if (!item1.isEmpty())
        record->fci.dwItem1 = CopyText(text, item1);
    // Starts past item1's terminator; with item1 empty that is text + 1, still inside the block.
    if (!item2.isEmpty())
        record->fci.dwItem2 = CopyText(text + item1.size() + 1, item2);
    return record;
}

void FreeChangeRecord(FILECHANGENOTIFY* record) {
    // Placement new needs this explicit call: free alone would leave process and stamp
    // undestroyed.
    if (record)
        record->~FILECHANGENOTIFY();
    std::free(record);
}
