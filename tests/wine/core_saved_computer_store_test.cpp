/*
 * Tests the saved-computer store on real files: what loading, adding, updating and deleting leave
 * in config.ini, in the store's own list and in the ServerInfo the caller passed. The tests mostly
 * read the file back through the INI parser and not through the store, so memory and disk can be
 * compared. Several stores on one path, and child processes running this same program, act as
 * other programs that edit the list meanwhile. The own-write mark and the acknowledge event link a
 * store to a folder watcher, which one test plays through with a thread.
 */
#include "wine_gtest.h"

#include <windows.h>

#include <string>

#include "core/data_protection.h"
#include "core/portable/config_ini.h"
#include "core/saved_computer_store.h"
#include "test_files.h"
#include "test_text.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::u16string& path) {
    const std::string bytes = ReadWholeFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void WriteBytes(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size())) << StrExt::ToUtf8(path);
}

IniDocument ReadDocument(const std::u16string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return ParseIni(bytes.data(), bytes.size());
}

std::vector<ServerInfo> FileList(const std::u16string& path) {
    return ComputersFromIni(ReadDocument(path));
}

// Builds a computer with a plain password. Address and UUID are the same for each one, so in these
// tests it is mainly the name that tells entries apart.
ServerInfo Computer(const std::u16string& name, const std::u16string& password = u"") {
    ServerInfo c;
    c.name = name;
    c.address = u"198.18.0.9";
    c.password = password;
    c.port = u"6783";
    c.resolution = u"Server native resolution";
    c.uuid = u"00112233445566778899aabbccddeeff";
    c.serverType = 3;
    return c;
}

// A config.ini of its own per test.
class Store : public testing::Test {
protected:
    void SetUp() override {
        WCHAR name[64];
        // The counter separates tests that start within the same tick, and the process id
        // separates programs. With three numbers of up to 10 digits the name has at most 42
        // characters, which fits the buffer.
        wsprintfW(name, L"cvr_store_%u_%u_%u", GetCurrentProcessId(), GetTickCount(), counter_++);
        folder_ = TempFolder() + U(name);
        CreateDirectoryW(W(folder_), nullptr);
        path_ = folder_ + u"\\config.ini";
        DeleteFileW(W(path_));
    }
    void TearDown() override {
        // The hook is a global, so it is cleared here lest it run in a later test's rewrite.
        g_beforeConfigReplace = nullptr;
        DeleteFileW(W(path_));
        // A rewrite that stopped half way can leave this file. It has to go before the folder,
        // since RemoveDirectoryW removes only an empty one.
        DeleteFileW(W(path_ + u".new"));
        RemoveDirectoryW(W(folder_));
    }
    // A store with `count` computers "pc0".. written through the store itself.
    void Fill(CUIDataAdapter* store, int count) {
        // Loading also creates the file when there is none, so this works in a fresh folder.
        store->LoadServers();
        for (int i = 0; i < count; ++i) {
            ServerInfo c = Computer(u"pc" + FormatIniInt(i));
            store->AddServer(c);
        }
    }
    static unsigned counter_;
    std::u16string folder_;
    std::u16string path_;
};
unsigned Store::counter_ = 0;

TEST_F(Store, FirstLoadCreatesAnEmptyUtf16File) {
    CUIDataAdapter store(path_);
    // Null doesn't mean failure here: an empty list gives null as well, while the tests with saved
    // computers expect a non-null result.
    EXPECT_EQ(store.LoadServers(), nullptr);
    EXPECT_TRUE(store.Servers().empty());
    // FF FE is the byte order mark of UTF-16LE, so the new file holds the mark and no text.
    EXPECT_EQ(ReadBytes(path_), std::vector<uint8_t>({0xFF, 0xFE}));
    EXPECT_EQ(store.LoadServers(), nullptr);  // an existing file is left alone
    EXPECT_EQ(ReadBytes(path_), std::vector<uint8_t>({0xFF, 0xFE}));
}

TEST_F(Store, AddWritesEverySectionAndKeepsThePasswordProtected) {
    CUIDataAdapter store(path_);
    store.LoadServers();
    // The accented letter exists in the Western code page but the tick and the Chinese character
    // don't, so a detour through that code page would show as a loss.
    ServerInfo first = Computer(u"Den", u"s\u00E9cret \u2713\u4E2D");
    store.AddServer(first);
    ServerInfo second = Computer(u"Lab");
    store.AddServer(second);

    EXPECT_NE(first.password, u"s\u00E9cret \u2713\u4E2D");  // the caller holds the stored form
    std::u16string plain;
    ASSERT_TRUE(RevealStoredPassword(first.password, &plain));
    EXPECT_EQ(plain, u"s\u00E9cret \u2713\u4E2D");  // nothing outside the code page is lost
    EXPECT_EQ(second.password, u"");

    const std::vector<uint8_t> bytes = ReadBytes(path_);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const IniDocument document = ParseIni(bytes.data(), bytes.size());
    ASSERT_EQ(document.sections.size(), 2u);
    EXPECT_EQ(document.sections[0].name, u"Server-0");
    EXPECT_EQ(document.sections[1].name, u"Server-1");
    for (int k = 0; k < 8; ++k) {
        // This fixes the order of the lines as well as their names. The kKey... constants below
        // index the same positions.
        EXPECT_EQ(document.sections[0].lines[size_t(k)].key, kConfigKeys[k]);
    }
    EXPECT_EQ(document.sections[0].lines[kKeyPassword].value, first.password);
    EXPECT_EQ(document.sections[0].lines[kKeyServerType].value, u"3");
    // No plain password bytes anywhere in the file.
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                              (bytes.size() - 2) / 2);
    EXPECT_EQ(text.find(u"cret"), std::u16string::npos);

    CUIDataAdapter other(path_);
    ASSERT_NE(other.LoadServers(), nullptr);
    ASSERT_EQ(other.Servers().size(), 2u);
    EXPECT_EQ(other.GetServer(1).name, u"Lab");
    // Loading leaves a password that is already protected as it is, so both stores hold the same
    // text.
    EXPECT_EQ(other.GetServer(0).password, first.password);
    EXPECT_EQ(other.GetServer(7).name, u"");  // outside the list
}

TEST_F(Store, OlderPlainPasswordsLoadAndAreProtectedOnTheNextWrite) {
    // "c2VjcmV0" is "secret"; "6Q==" is the single byte 0xE9 ("é" in the Western code page).
    const std::u16string legacy =
        u"[Server-0]\r\nComputer Name=Old\r\nAddress=a\r\nPassword=c2VjcmV0\r\nPort=6783\r\n"
        u"Resolution=800*600\r\nIS_WAN=0\r\nUUID=\r\nServerType=1\r\n"
        u"[Server-1]\r\nComputer Name=Old2\r\nAddress=b\r\nPassword=6Q==\r\nPort=6783\r\n"
        u"Resolution=800*600\r\nIS_WAN=0\r\nUUID=\r\nServerType=1\r\n";
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char16_t c : legacy) {
        // The low byte goes first, as the mark FF FE announces: "P" becomes 50 00.
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    WriteBytes(path_, bytes);

    CUIDataAdapter store(path_);
    ASSERT_NE(store.LoadServers(), nullptr);
    std::u16string plain;
    ASSERT_TRUE(RevealStoredPassword(store.GetServer(0).password, &plain));
    EXPECT_EQ(plain, u"secret");
    ASSERT_TRUE(RevealStoredPassword(store.GetServer(1).password, &plain));
    // The byte 0xE9 is this letter only where the code page is 1252. Elsewhere the password must
    // still be readable, but its text isn't compared.
    if (GetACP() == 1252) {
        EXPECT_EQ(plain, u"\u00E9");
    }
    EXPECT_FALSE(RevealStoredPassword(u"not base64!", &plain));

    ServerInfo added = Computer(u"New");
    // Adding one computer rewrites the others too, and this is when their older passwords get
    // protected.
    store.AddServer(added);
    const std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 3u);
    EXPECT_NE(file[0].password, u"c2VjcmV0");
    // The store's list must take over the newly protected text, or memory and file would hold
    // different forms of one password.
    EXPECT_EQ(file[0].password, store.GetServer(0).password);
    ASSERT_TRUE(RevealStoredPassword(file[0].password, &plain));
    EXPECT_EQ(plain, u"secret");
}

TEST_F(Store, UpdateWritesTheEditorsFieldsButNeverTheServerType) {
    CUIDataAdapter store(path_);
    Fill(&store, 2);
    ServerInfo withPassword = Computer(u"pc2", u"first");
    store.AddServer(withPassword);
    // Kept as stored text, because the first update below must leave it untouched down to the
    // character.
    const std::u16string storedBefore = store.GetServer(2).password;

    ServerInfo edit = Computer(u"renamed", u"ignored");
    edit.index = 2;
    edit.address = u"host.example";
    edit.port = u"7000";
    edit.internet = 1;
    edit.serverType = 9;
    // Without this flag the password in the edit is neither written nor changed, so "ignored" must
    // appear only in the caller's own copy.
    edit.rememberPassword = false;
    store.UpdateServer(edit);
    std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[2].name, u"renamed");
    EXPECT_EQ(file[2].address, u"host.example");
    EXPECT_EQ(file[2].port, u"7000");
    EXPECT_EQ(file[2].internet, 1);
    // The edit asked for 9, but an update leaves the type at the 3 it was added with, in the file
    // and in the store's list.
    EXPECT_EQ(file[2].serverType, 3);
    EXPECT_EQ(file[2].password, storedBefore);
    EXPECT_EQ(store.GetServer(2).password, storedBefore);
    EXPECT_EQ(store.GetServer(2).serverType, 3);
    EXPECT_EQ(edit.password, u"ignored");

    edit.rememberPassword = true;
    edit.password = u"second";
    store.UpdateServer(edit);
    file = FileList(path_);
    std::u16string plain;
    ASSERT_TRUE(RevealStoredPassword(file[2].password, &plain));
    EXPECT_EQ(plain, u"second");
    EXPECT_EQ(store.GetServer(2).password, file[2].password);
    // This differs from AddServer, which puts the stored form into the caller's object.
    EXPECT_EQ(edit.password, u"second");  // the caller keeps the plain password

    edit.password = u"";
    store.UpdateServer(edit);
    EXPECT_EQ(FileList(path_)[2].password, u"");
}

TEST_F(Store, UpdateOfAComputerNoLongerInTheFileWritesNothingAndShowsTheFilesList) {
    CUIDataAdapter store(path_);
    Fill(&store, 2);
    // Another program removed the second section.
    IniDocument document = ReadDocument(path_);
    // Changes the file behind the store's back: the store still lists two computers while the file
    // holds one.
    document.sections.pop_back();
    WriteBytes(path_, SerializeIni(document));
    const std::vector<uint8_t> before = ReadBytes(path_);

    // The writes in Fill may have left the mark set. It is cleared so that the check below shows
    // whether the refused update set it.
    InterlockedExchange(&store.m_bOwnWrite, 0);
    ServerInfo edit = Computer(u"changed");
    edit.index = 1;
    store.UpdateServer(edit);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(store.m_bOwnWrite, 0);
    // Though nothing is written, the store drops its outdated list and takes the one in the file,
    // so index 1 no longer exists.
    ASSERT_EQ(store.Servers().size(), 1u);
    EXPECT_EQ(store.GetServer(0).name, u"pc0");

    edit.index = 5;  // outside the list: nothing happens
    store.UpdateServer(edit);
    store.DeleteServer(5);
    store.DeleteServer(-1);
    EXPECT_EQ(store.Servers().size(), 1u);
    EXPECT_EQ(ReadBytes(path_), before);
}

// Another store removed an entry: positions shown by these stores no longer match the file's.
// Updates and deletes change the computer the user picked, or nothing when it is gone.
TEST_F(Store, UpdateAndDeleteAfterAnotherStoreDeletedFindTheRightComputer) {
    CUIDataAdapter a(path_);
    Fill(&a, 3);  // pc0 pc1 pc2
    CUIDataAdapter b(path_);
    CUIDataAdapter c(path_);
    ASSERT_NE(b.LoadServers(), nullptr);
    ASSERT_NE(c.LoadServers(), nullptr);
    b.DeleteServer(0);  // the file now holds pc1 pc2; a and c still show pc0 pc1 pc2

    // In a's list position 1 is pc1, but in the file it is now pc2. Going by position alone would
    // rename the wrong computer.
    ServerInfo edit = a.GetServer(1);
    edit.name = u"pc1 renamed";
    a.UpdateServer(edit);
    std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].name, u"pc1 renamed");
    EXPECT_EQ(file[1].name, u"pc2");

    const std::vector<uint8_t> before = ReadBytes(path_);
    // Position 0 in the file is now the renamed pc1, which a delete by position would destroy.
    c.DeleteServer(0);  // pc0: already gone, nothing is written
    EXPECT_EQ(ReadBytes(path_), before);
    // The delete that found nothing still refreshed c's list, from three computers to the file's
    // two. The index in the next delete counts in this new list.
    ASSERT_EQ(c.Servers().size(), 2u);
    EXPECT_EQ(c.GetServer(0).name, u"pc1 renamed");

    c.DeleteServer(1);  // pc2 (where c now shows it): removed, pc1 stays
    file = FileList(path_);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].name, u"pc1 renamed");
    IniDocument document = ReadDocument(path_);
    EXPECT_EQ(document.sections[0].name, u"Server-0");
}

// Takes the place of ProtectForCurrentUser through g_protectStoredPassword, to act out a
// protection call that fails.
bool FailingProtection(const std::vector<uint8_t>&, std::vector<uint8_t>*) {
    return false;
}

TEST_F(Store, UpdateWhosePasswordCannotBeProtectedKeepsTheStoredOne) {
    CUIDataAdapter store(path_);
    store.LoadServers();
    ServerInfo c = Computer(u"pc", u"old secret");
    store.AddServer(c);
    const std::u16string stored = FileList(path_)[0].password;
    ASSERT_FALSE(stored.empty());

    g_protectStoredPassword = FailingProtection;
    ServerInfo edit = store.GetServer(0);
    edit.password = u"new secret";
    edit.rememberPassword = true;
    edit.name = u"pc renamed";
    store.UpdateServer(edit);
    // Restored straight after the update and before the assertions. A failed ASSERT leaves the
    // test at once, and TearDown doesn't reset this pointer, so later tests would run with the
    // failing function.
    g_protectStoredPassword = ProtectForCurrentUser;

    const std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 1u);
    // A password that can't be protected doesn't stop the rest of the edit: the new name is saved,
    // and the old password stays both in the file and in memory.
    EXPECT_EQ(file[0].name, u"pc renamed");
    EXPECT_EQ(file[0].password, stored);
    EXPECT_EQ(store.GetServer(0).password, stored);
    std::u16string plain;
    ASSERT_TRUE(RevealStoredPassword(store.GetServer(0).password, &plain));
    EXPECT_EQ(plain, u"old secret");

    // Clearing the password with "remember" set writes an empty one.
    edit = store.GetServer(0);
    edit.password.clear();
    edit.rememberPassword = true;
    store.UpdateServer(edit);
    EXPECT_TRUE(FileList(path_)[0].password.empty());
}

// A comment line inside a computer's section does not make the next add drop that computer.
TEST_F(Store, CommentInsideASectionKeepsTheComputer) {
    CUIDataAdapter store(path_);
    Fill(&store, 2);
    IniDocument document = ReadDocument(path_);
    std::vector<uint8_t> bytes = SerializeIni(document);
    // Insert "; note" after the first section's first line (UTF-16LE).
    const std::u16string note = u"; note\r\n";
    std::vector<uint8_t> noteBytes;
    for (char16_t ch : note) {
        noteBytes.push_back(uint8_t(ch & 0xFF));
        noteBytes.push_back(uint8_t(ch >> 8));
    }
    const std::u16string anchor = u"Address=";
    size_t at = 0;
    // Starts behind the mark and moves two bytes at a time to stay on whole characters. The bound
    // keeps all 16 bytes of the anchor inside the buffer.
    for (size_t i = 2; i + anchor.size() * 2 <= bytes.size(); i += 2) {
        bool match = true;
        for (size_t k = 0; k < anchor.size() && match; ++k) {
            match = bytes[i + 2 * k] == uint8_t(anchor[k]) && bytes[i + 2 * k + 1] == 0;
        }
        if (match) {
            at = i;
            break;
        }
    }
    // Zero can only mean that nothing was found, because the search begins at offset 2.
    ASSERT_NE(at, 0u);
    bytes.insert(bytes.begin() + long(at), noteBytes.begin(), noteBytes.end());
    WriteBytes(path_, bytes);

    CUIDataAdapter other(path_);
    ASSERT_NE(other.LoadServers(), nullptr);
    ASSERT_EQ(other.Servers().size(), 2u);
    ServerInfo added = Computer(u"pc2");
    other.AddServer(added);
    const std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 3u);
    // The first section, now with the comment in it, must come through the rewrite that the add
    // causes.
    EXPECT_EQ(file[0].name, u"pc0");
    EXPECT_EQ(file[2].name, u"pc2");
}

TEST_F(Store, DeleteRenumbersTheSectionsBehind) {
    CUIDataAdapter store(path_);
    Fill(&store, 3);
    store.DeleteServer(0);
    IniDocument document = ReadDocument(path_);
    ASSERT_EQ(document.sections.size(), 2u);
    EXPECT_EQ(document.sections[0].name, u"Server-0");
    EXPECT_EQ(document.sections[0].lines[0].value, u"pc1");
    EXPECT_EQ(document.sections[1].name, u"Server-1");
    EXPECT_EQ(document.sections[1].lines[0].value, u"pc2");
    ASSERT_EQ(store.Servers().size(), 2u);
    EXPECT_EQ(store.GetServer(0).name, u"pc1");

    store.DeleteServer(1);  // the last one: nothing to rename
    document = ReadDocument(path_);
    ASSERT_EQ(document.sections.size(), 1u);
    EXPECT_EQ(document.sections[0].name, u"Server-0");
    EXPECT_EQ(document.sections[0].lines[0].value, u"pc1");
}

TEST_F(Store, ThirtyComputersSurviveAddAndDelete) {
    CUIDataAdapter store(path_);
    // Thirty entries bring in section numbers of two digits, up to Server-29.
    Fill(&store, 30);
    std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 30u);
    IniDocument full = ReadDocument(path_);
    EXPECT_NE(FindIniSection(&full, u"Server-29"), nullptr);
    store.DeleteServer(3);
    file = FileList(path_);
    ASSERT_EQ(file.size(), 29u);
    const IniDocument document = ReadDocument(path_);
    for (size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(document.sections[i].name, ConfigSectionName(int(i)));
        // Entries before the deleted one keep their place and later ones move up by one: position
        // 2 holds pc2, position 3 holds pc4 and position 28 holds pc29.
        EXPECT_EQ(file[i].name, u"pc" + FormatIniInt(int(i < 3 ? i : i + 1)));
    }
    CUIDataAdapter reader(path_);
    ASSERT_NE(reader.LoadServers(), nullptr);
    EXPECT_EQ(reader.Servers().size(), 29u);
    ServerInfo more = Computer(u"pc30");
    reader.AddServer(more);
    EXPECT_EQ(FileList(path_).size(), 30u);
}

TEST_F(Store, AddKeepsWhatAnotherStoreAddedMeanwhile) {
    CUIDataAdapter a(path_);
    CUIDataAdapter b(path_);
    a.LoadServers();
    b.LoadServers();
    ServerInfo fromA = Computer(u"from a");
    a.AddServer(fromA);
    InterlockedExchange(&b.m_bOwnWrite, 0);
    ServerInfo fromB = Computer(u"from b");
    // b loaded before a's add and still has an empty list. Writing just that list plus its own
    // entry would lose "from a", so the add has to start from what the file holds now.
    b.AddServer(fromB);
    const std::vector<ServerInfo> file = FileList(path_);
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].name, u"from a");
    EXPECT_EQ(file[1].name, u"from b");
    ASSERT_EQ(b.Servers().size(), 2u);
    // b's write carried a's entry: it is left to the watcher as a foreign change.
    EXPECT_EQ(b.m_bOwnWrite, 0);
}

TEST_F(Store, AFailedRewriteLeavesTheFileWholeAndNoOwnWriteMark) {
    CUIDataAdapter store(path_);
    Fill(&store, 2);
    const std::vector<uint8_t> before = ReadBytes(path_);
    // The new file cannot be made (a folder stands in its place), as on a full disk.
    ASSERT_TRUE(CreateDirectoryW(W(path_ + u".new"), nullptr));
    // Cleared so that a mark seen at the end can only come from the add or the delete that failed.
    InterlockedExchange(&store.m_bOwnWrite, 0);
    ServerInfo c = Computer(u"lost");
    store.AddServer(c);
    store.DeleteServer(0);
    // TearDown deletes only a file of this name, so the folder has to be removed here or the test
    // folder would stay behind.
    RemoveDirectoryW(W(path_ + u".new"));
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(store.m_bOwnWrite, 0);
}

TEST(StoreInstance, LivesInTheApplicationDataFolder) {
    // This is the shared instance on the user's real folder, not a test folder, so the test only
    // looks at it and adds nothing.
    CUIDataAdapter* store = GetUIDataAdapter();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store, GetUIDataAdapter());
    const std::u16string tail = u"\\Corvane Remote Client\\config.ini";
    const std::u16string& path = store->Path();
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    // 11 is the length of "\config.ini", backslash included, so what remains is the folder.
    const std::u16string folder = path.substr(0, path.size() - 11);
    const DWORD attributes = GetFileAttributesW(W(folder));
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(g_serverListMutex, nullptr);
    // The hash that comes with the store's base: the OEM bytes of the text, ELF-hashed.
    EXPECT_EQ(HashWideString(L"Server-0"), 0xc9cc290u);
    EXPECT_EQ(HashWideString(L""), 0u);
    // Null is accepted and hashes like an empty text.
    EXPECT_EQ(HashWideString(nullptr), 0u);
}

// The watcher of the server-list window: folder changes with last-write filter; acknowledges a
// modification of "config.ini" while the store's own-write mark is set.
struct WatcherState {
    std::u16string folder;
    CUIDataAdapter* store;
    // Set once the watch is running, or when it could not be started, so the test never has to
    // wait for nothing.
    HANDLE ready;
    // Both flags are LONG because InterlockedExchange works on that type. The test reads them
    // after the thread has ended.
    LONG sawOwnWrite;
    LONG sawModification;
};

// Runs as a thread: it asks for folder changes, reports that it is ready, then goes through the
// records of each answer until config.ini shows up as modified. It gives up after 20 answers, or
// when 5 seconds pass without one.
DWORD WINAPI Watch(void* parameter) {
    auto* state = static_cast<WatcherState*>(parameter);
    HANDLE folder =
        CreateFileW(W(state->folder), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    OVERLAPPED overlapped = {};
    // A manual-reset event stays signalled after a wait, which is why each round resets it before
    // the next request.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // ReadDirectoryChangesW needs a buffer aligned to a DWORD.
    alignas(DWORD) BYTE buffer[4096];
    bool signalled = false;
    for (int round = 0; round < 20 && !state->sawModification; ++round) {
        ResetEvent(overlapped.hEvent);
        if (!ReadDirectoryChangesW(folder, buffer, sizeof(buffer), FALSE,
                                   FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &overlapped, nullptr)) {
            break;
        }
        // Signalled only after the first request is in place. If the test wrote earlier, the
        // change could pass before anyone was watching.
        if (!signalled) {
            SetEvent(state->ready);
            signalled = true;
        }
        DWORD bytes = 0;
        if (WaitForSingleObject(overlapped.hEvent, 5000) != WAIT_OBJECT_0 ||
            !GetOverlappedResult(folder, &overlapped, &bytes, FALSE)) {
            break;
        }
        // Zero bytes mean that there were too many changes for the buffer, so there are no records
        // to walk and the next round asks again.
        for (DWORD offset = 0; bytes > 0;) {
            auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer + offset);
            // The name has no terminator and its length is in bytes: 20 for "config.ini", which
            // makes 10 characters.
            const std::u16string name(reinterpret_cast<const char16_t*>(record->FileName),
                                      record->FileNameLength / 2);
            if (name == u"config.ini" && record->Action == FILE_ACTION_MODIFIED) {
                InterlockedExchange(&state->sawModification, 1);
                if (state->store->m_bOwnWrite) {
                    InterlockedExchange(&state->sawOwnWrite, 1);
                    SetEvent(g_hConfigAckEvent);
                    InterlockedExchange(&state->store->m_bOwnWrite, 0);
                }
            }
            if (record->NextEntryOffset == 0) {
                break;
            }
            // The offset counts from the current record and not from the start of the buffer, so
            // it is added up. Zero marks the last record.
            offset += record->NextEntryOffset;
        }
    }
    CancelIo(folder);
    CloseHandle(overlapped.hEvent);
    CloseHandle(folder);
    // When the first request failed, the test is still waiting for this event and is let go here.
    // The missing modification then fails it.
    if (!signalled) {
        SetEvent(state->ready);
    }
    return 0;
}

TEST_F(Store, TheFolderWatcherSeesAnOwnWriteAsAModificationAndAcknowledgesIt) {
    CUIDataAdapter store(path_);
    store.LoadServers();
    // The event must exist before the thread starts and before the add, because the watcher sets
    // it as soon as it sees the store's mark.
    g_hConfigAckEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WatcherState state = {folder_, &store, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, Watch, &state, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(state.ready, 10000), WAIT_OBJECT_0);
    ServerInfo c = Computer(u"watched");
    store.AddServer(c);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(state.sawModification, 1);
    EXPECT_EQ(state.sawOwnWrite, 1);
    EXPECT_EQ(store.m_bOwnWrite, 0);
    // The event is manual-reset and the watcher only sets it, so finding it unsignalled after
    // sawOwnWrite shows that the store took the acknowledgement and reset it.
    EXPECT_EQ(WaitForSingleObject(g_hConfigAckEvent, 0), DWORD(WAIT_TIMEOUT));  // reset again
    CloseHandle(thread);
    CloseHandle(state.ready);
    CloseHandle(g_hConfigAckEvent);
    // Cleared so that stores in later tests don't use a closed handle.
    g_hConfigAckEvent = nullptr;
}

// Child processes: this same program, run with a filter for the StoreChild test and its orders
// in the environment.
constexpr WCHAR kChildVariable[] = L"CVR_STORE_CHILD";

// Starts this program again with its orders in an environment variable, which the child copies
// when it is created. Returns the process handle, which the caller must close, or null when the
// start failed.
HANDLE StartChild(const std::u16string& orders) {
    SetEnvironmentVariableW(kChildVariable, W(orders));
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The module is the Winelib program itself (NAME.exe.so beside its NAME.exe launcher).
    std::u16string program = U(exe);
    if (program.size() < 3 || program.compare(program.size() - 3, 3, u".so") != 0) {
        program += u".so";
    }
    std::u16string command = u"\"" + program + u"\" --gtest_filter=StoreChild.Run";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets a local string and not a literal.
    const BOOL started = CreateProcessW(nullptr, const_cast<WCHAR*>(W(command)), nullptr, nullptr,
                                        FALSE, 0, nullptr, nullptr, &startup, &process);
    // Removed as soon as the child has its copy, on failure too, so that a StoreChild test run in
    // this process still skips.
    SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

TEST_F(Store, TwoProcessesAddingAtOnceLoseNothing) {
    CUIDataAdapter store(path_);
    store.LoadServers();
    constexpr int kEach = 30;
    HANDLE children[2] = {StartChild(u"add|" + path_ + u"|a|" + FormatIniInt(kEach)),
                          StartChild(u"add|" + path_ + u"|b|" + FormatIniInt(kEach))};
    ASSERT_NE(children[0], nullptr);
    ASSERT_NE(children[1], nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, children, TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE child : children) {
        // Starts at 1 so that a failed query counts as a failed child. A child ends with 0 only if
        // its own assertions held.
        DWORD code = 1;
        GetExitCodeProcess(child, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(child);
    }
    const std::vector<ServerInfo> file = FileList(path_);
    EXPECT_EQ(file.size(), size_t(2 * kEach));
    // The count of 60 alone would miss a lost name made up for by a doubled one, so a0 to a29 and
    // b0 to b29 are each looked up.
    for (const char16_t* who : {u"a", u"b"}) {
        for (int i = 0; i < kEach; ++i) {
            const std::u16string name = std::u16string(who) + FormatIniInt(i);
            bool found = false;
            for (const ServerInfo& c : file) {
                found = found || c.name == name;
            }
            EXPECT_TRUE(found) << std::string(name.begin(), name.end());
        }
    }
}

TEST_F(Store, AProcessKilledInTheMiddleOfARewriteLeavesTheOldList) {
    CUIDataAdapter store(path_);
    Fill(&store, 3);
    const std::vector<uint8_t> before = ReadBytes(path_);
    WCHAR eventName[64];
    wsprintfW(eventName, L"cvr_store_paused_%u", GetCurrentProcessId());
    // Must be created before the child starts, because the child only opens the event and fails if
    // it isn't there.
    HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, eventName);
    HANDLE child = StartChild(u"pause|" + path_ + u"|" + U(eventName));
    ASSERT_NE(child, nullptr);
    const DWORD waited = WaitForSingleObject(paused, 60000);
    // The child is stopped and the handles are closed before the assertion on the wait, so a
    // timeout doesn't leave a sleeping process behind.
    TerminateProcess(child, 9);
    // TerminateProcess only starts the end of the process. Waiting makes sure that the child no
    // longer holds the file or the mutex when the file is read.
    WaitForSingleObject(child, 30000);
    CloseHandle(child);
    CloseHandle(paused);
    ASSERT_EQ(waited, WAIT_OBJECT_0);

    EXPECT_EQ(ReadBytes(path_), before);
    CUIDataAdapter reader(path_);
    ASSERT_NE(reader.LoadServers(), nullptr);  // the dead child's mutex is taken over
    EXPECT_EQ(reader.Servers().size(), 3u);
    ServerInfo next = Computer(u"after");
    // Whatever the killed rewrite left in the folder must not block the next one.
    reader.AddServer(next);
    EXPECT_EQ(FileList(path_).size(), 4u);
}

std::vector<std::u16string> Split(const std::u16string& text) {
    // Begins with one empty part, so the number of parts is one more than the number of bars:
    // "add|path|a|30" gives four. A Windows path can't contain a bar, so it stays whole.
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == u'|') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// A global because the hook takes no arguments.
HANDLE g_pausedEvent = nullptr;

// Holds the rewrite just before the new file replaces the old one. It never returns, so the parent
// has to end the process.
void PauseForever() {
    SetEvent(g_pausedEvent);
    Sleep(INFINITE);
}

TEST(StoreChild, Run) {
    WCHAR orders[1024];
    // Only StartChild sets this variable, so an ordinary run of all tests skips here.
    if (!GetEnvironmentVariableW(kChildVariable, orders, 1024)) {
        GTEST_SKIP() << "runs only as a child of the Store tests";
    }
    const std::vector<std::u16string> parts = Split(U(orders));
    // The orders are "add|path|prefix|count" or "pause|path|event name", so the path is always
    // part 1 and three parts are the least.
    ASSERT_GE(parts.size(), 3u);
    CUIDataAdapter store(parts[1]);
    store.LoadServers();
    if (parts[0] == u"add") {
        ASSERT_EQ(parts.size(), 4u);
        const int count = ParseIniInt(parts[3]);
        for (int i = 0; i < count; ++i) {
            // A password is given so that each add also goes through protection while the other
            // process is writing.
            ServerInfo c = Computer(parts[2] + FormatIniInt(i), u"pw");
            store.AddServer(c);
        }
    } else if (parts[0] == u"pause") {
        // Setting the event is all the child does with it, and this right is enough for that.
        g_pausedEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, W(parts[2]));
        ASSERT_NE(g_pausedEvent, nullptr);
        // Set after the load, so that it is the add below that stops in the hook and not the
        // creation of a file.
        g_beforeConfigReplace = PauseForever;
        ServerInfo c = Computer(u"never written");
        store.AddServer(c);
    }
}

}  // namespace
