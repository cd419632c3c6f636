// The store of saved computers: config.ini in the client's application-data folder and the same
// list in memory. Every operation that touches the file holds the session-wide named mutex; a
// rewrite goes to a file beside config.ini that then replaces it in one step, so the file always
// holds a whole list.
//
// Passwords stand in the file and in the list in stored form: the Base64 text of the password
// (UTF-8) protected for the current user. Files from older versions hold the Base64 text of the
// password's bytes in the ANSI code page; those still read, and are stored protected on the next
// rewrite.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/portable/config_ini.h"
#include "core/portable/server_info.h"

// The acknowledge event of the config.ini watcher (a manual-reset event the watcher creates):
// the store waits up to one second for it after each of its own writes, then resets it.
extern HANDLE g_hConfigAckEvent;

// The session-wide mutex "__corvane_src_mutex__", created at program start (not owned) and
// closed at exit.
extern HANDLE g_serverListMutex;

// The ELF hash of a wide string's text in the OEM code page (0 for null).
uint32_t HashWideString(const WCHAR* text);

// The stored form of a password; empty for an empty password, or when protecting fails.
std::u16string MakeStoredPassword(const std::u16string& plain);
// The password behind a stored form, protected or of the older plain kind. False when the text
// is no stored form.
bool RevealStoredPassword(const std::u16string& stored, std::u16string* plain);

class CDataAdapter {
public:
    virtual ~CDataAdapter() = default;
    virtual int Refresh() = 0;
    void SetSecondValue(int value) { m_second = value; }

protected:
    int m_first = 0;
    int m_second = 0;
};

// The file behind the store.
class CIniFile {
public:
    virtual ~CIniFile() = default;
    // Keeps the path; true when it names an existing file that is not a folder.
    bool SetFileName(const std::u16string& path);
    const std::u16string& FileName() const { return m_path; }
    // Reads the whole file. False when it cannot be read; `exists` tells a missing file apart.
    bool Read(IniDocument* document, bool* exists) const;
    // Writes the document beside the file, then replaces the file with it in one step.
    bool Replace(const IniDocument& document) const;

private:
    std::u16string m_path;
};

class CUIDataAdapter : public CDataAdapter {
public:
    CUIDataAdapter();  // config.ini in the client's application-data folder
    explicit CUIDataAdapter(const std::u16string& path);

    int Refresh() override { return 0; }
    void SetSpareFlag() { m_spareFlag = 1; }
    void ClearSpareFlag() { m_spareFlag = 0; }
    int GetSpareFlag() const { return m_spareFlag; }

    // Reads the file into the list; null when the file holds no section (the list is kept then).
    // Creates an empty file (its byte-order mark) when there is none.
    std::vector<ServerInfo>* LoadServers();
    // A copy of entry `n` of the list (an empty entry for a position outside it).
    ServerInfo GetServer(int n) const;
    // Appends the entry to the list in the file (entries other processes added meanwhile are
    // kept) and leaves the stored form of its password in `entry`.
    void AddServer(ServerInfo& entry);
    // Changes the entry at `entry.index`: name, address, UUID, internet field, port, resolution,
    // and the password when `entry.rememberPassword` is set (a password that cannot be protected
    // leaves the stored one as it is). The server type stays. The entry is found in the file as
    // it is now; when another process removed it, nothing is written and the list becomes the
    // file's.
    void UpdateServer(ServerInfo& entry);
    // Removes entry `n` (found in the file as for an update); the sections behind it move down.
    void DeleteServer(int n);
    // Writes the list as the whole file.
    void SaveServers();

    const std::vector<ServerInfo>& Servers() const { return m_servers; }
    const std::u16string& Path() const { return m_iniFile.FileName(); }

    // 1 while a write of the store waits for the watcher's acknowledgement; the watcher clears
    // it. Set only for writes that change nothing but what this store already showed.
    volatile LONG m_bOwnWrite = 0;

private:
    // Reads the file and finds the computer this store shows at `n` in it: its position in the
    // file's `list`, or -1 (outside the list, unreadable file, or no longer there; in the last
    // case the list becomes the file's).
    int ResolveInFile(int n, IniDocument* document, std::vector<ServerInfo>* list);
    bool WriteLocked(const IniDocument& document, bool ownChange);
    void UpgradeStoredPasswords(IniDocument* document);

    int m_spareFlag = 0;
    std::vector<ServerInfo> m_servers;
    std::u16string m_sectionPrefix = u"Server-";
    std::u16string m_spareText;
    CIniFile m_iniFile;
};

CUIDataAdapter* GetUIDataAdapter();

// Called, when set, after the new file is written and before it replaces config.ini.
extern void (*g_beforeConfigReplace)();
// Protects a password's bytes for the stored form (ProtectForCurrentUser; tests replace it).
extern bool (*g_protectStoredPassword)(const std::vector<uint8_t>& plain,
                                       std::vector<uint8_t>* blob);
