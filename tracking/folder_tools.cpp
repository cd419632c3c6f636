/*
 * Finds the shared data folder, reads locale codes and the user's SID, and deletes or copies
 * folder trees. Both tree functions recurse through ForEachEntry, which hands them the entries of
 * one folder at a time. A single delete or copy that fails is passed over without a report, so a
 * tree may be left partly done. The getters that return a string report failure as an empty one.
 */
#include "tracking/folder_tools.h"

#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

#include "core/scoped_win.h"
#include "core/str_ext.h"

namespace {

const WCHAR* W(const std::u16string& text) {
    return StrExt::AsWide(text);
}

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(W(path));
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Calls `visit` (name, attributes) for every entry of the folder whose name does not begin
// with ".".
template <typename Visit>
void ForEachEntry(const std::u16string& folder, Visit visit) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(W(StrExt::JoinPath(folder, u"*.*")), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::u16string name = StrExt::FromWide(found.cFileName);
        // This drops "." and ".." too; visiting them would make the tree functions recurse into
        // the same folder or its parent.
        if (!name.empty() && name[0] != u'.') {
            visit(name, found.dwFileAttributes);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// A junction or a symbolic link (to a folder or a file): its target lies outside the tree.
bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::u16string LocaleText(LCID locale, LCTYPE type) {
    WCHAR text[10] = {};
    // The buffer holds nine characters and the terminator; longer text makes the call fail, which
    // gives the empty string.
    if (GetLocaleInfoW(locale, type, text, 10) == 0) {
        return std::u16string();
    }
    return StrExt::FromWide(text);
}

}  // namespace

std::u16string GetCommonAppDataFolder() {
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &list)) || !list) {
        return std::u16string();
    }
    WCHAR path[MAX_PATH] = {};
    const BOOL ok = SHGetPathFromIDListW(list, path);
    CoTaskMemFree(list);
    if (!ok) {
        return std::u16string();
    }
    const std::u16string folder =
        StrExt::JoinPath(StrExt::FromWide(path), u"Corvane Remote Client");
    if (!PathFileExistsW(W(folder))) {
        SHCreateDirectoryExW(nullptr, W(folder), nullptr);
    }
    return folder;
}

std::u16string GetLocaleLanguageCode(LCID locale) {
    return LocaleText(locale, LOCALE_SISO639LANGNAME);
}

std::u16string GetLocaleCountryCode(LCID locale) {
    return LocaleText(locale, LOCALE_SISO3166CTRYNAME);
}

std::u16string GetLocaleName(LCID locale) {
    const std::u16string language = GetLocaleLanguageCode(locale);
    const std::u16string country = GetLocaleCountryCode(locale);
    if (language.empty() || country.empty()) {
        return std::u16string();
    }
    return language.substr(0, 2) + u"-" + country.substr(0, 6);
}

bool GetProcessUserSid(std::u16string* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    ScopedHandle owned(token);
    DWORD size = 0;
    // Asked without a buffer, the call fails by design and only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return false;
    }
    LPWSTR text = nullptr;
    // The SID pointer leads into buffer, so buffer has to outlive this conversion. The text is
    // allocated by the system and must be released with LocalFree.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return false;
    }
    *sid = StrExt::FromWide(text);
    LocalFree(text);
    return true;
}

void DeleteFolderTree(const std::u16string& folder) {
    if (!IsFolder(folder)) {
        return;
    }
    ForEachEntry(folder, [&](const std::u16string& name, DWORD attributes) {
        const std::u16string path = StrExt::JoinPath(folder, name);
        // A junction carries the directory attribute as well, so this test must come first, or the
        // recursion would go through it.
        if (IsLink(attributes)) {
            // Left as it is: what it leads to is not this tree's, and not every system removes
            // a link without reaching through it (Wine deletes a file link's target), so the
            // folder holding it stays.
            return;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            DeleteFolderTree(path);
        } else {
            // DeleteFileW refuses a read-only file, so the attributes are reset first.
            SetFileAttributesW(W(path), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(W(path));
        }
    });
    // Only an empty folder is removed, so anything left below keeps this folder and its parents.
    // ForEachEntry has closed its search handle by now; an open one would hold the folder.
    RemoveDirectoryW(W(folder));
}

void CopyFolderTree(const std::u16string& source, const std::u16string& target) {
    if (!IsFolder(source)) {
        return;
    }
    if (!IsFolder(target)) {
        // Creates one level only, so the parent of target must already exist; deeper levels work
        // because each is made before its contents.
        CreateDirectoryW(W(target), nullptr);
    }
    ForEachEntry(source, [&](const std::u16string& name, DWORD attributes) {
        const std::u16string from = StrExt::JoinPath(source, name);
        const std::u16string to = StrExt::JoinPath(target, name);
        if (IsLink(attributes)) {
            return;  // neither followed nor copied: its target is not part of the tree
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            CopyFolderTree(from, to);
        } else {
            CopyFileW(W(from), W(to), FALSE);
        }
    });
}
