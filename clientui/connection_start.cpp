// The tile panel's operations that reach outside it: starting a session with an entry's
// computer, keeping a password typed for it, and storing the user's edits.
#include "clientui/server_list_codes.h"
#include "clientui/tile.h"
#include "clientui/tile_panel.h"
#include "core/log.h"
#include "core/saved_computer_store.h"
#include "core/str_ext.h"
#include "res/server_list_ids.h"
#include "ui/general_dialogs.h"

namespace {

DlgVideoControll* MakeSessionWindow(CWnd* parent, ISessionTilePanel* panel) {
    return new DlgVideoControll(parent, panel);
}

bool AskDeleteQuestion(CWnd* parent) {
    CCTwoBtnWarning question(parent);
    question.SetDeleteComputerMessage();
    return question.DoModal() == IDYES;
}

SessionWindowFactory g_sessionFactory = MakeSessionWindow;
DeleteQuestion g_deleteQuestion = AskDeleteQuestion;

}  // namespace

void SetSessionWindowFactory(SessionWindowFactory factory) {
    g_sessionFactory = factory ? factory : MakeSessionWindow;
}

void SetDeleteQuestion(DeleteQuestion question) {
    g_deleteQuestion = question ? question : AskDeleteQuestion;
}

int CCustomScrollWnd::ConnectServer(int index) {
    if (!IsInternetConnected()) {
        CCOneBtnWarning warning(this);
        warning.SetMessageId(IDS_NETWORK_UNAVAILABLE);
        warning.DoModal();
        return 0;
    }
    ServerInfo record;
    {
        ItemsLock lock(this);
        if (!model_.At(index)) {
            return 0;
        }
        ServerInfo stored;
        const bool saved = model_.GetItemOrigin(index) == cvr::kOriginSaved;
        if (saved) {
            stored = GetUIDataAdapter()->GetServer(index);
            // The store holds the password in its stored form.
            std::u16string plain;
            stored.password =
                RevealStoredPassword(stored.password, &plain) ? plain : std::u16string();
        }
        record = model_.ConnectRecord(index, saved ? &stored : nullptr);
    }
    DlgVideoControll* session = g_sessionFactory(this, this);
    session->SetServer(record);
    CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::ConnectServer", "Try to connect to: %s",
               StrExt::WideToUtf8(record.address).c_str());
    CWnd* list = GetParent();
    HWND main = list ? ::GetParent(list->m_hWnd) : nullptr;
    if (main) {
        ::ShowWindow(main, SW_HIDE);
    }
    sessionRunning_ = true;
    session->DoModal();
    sessionRunning_ = false;
    if (main && ::IsWindow(main)) {
        ::ShowWindow(main, SW_SHOW);
    }
    if (session->m_hWnd) {
        session->DestroyWindow();
    }
    delete session;
    return 0;
}

bool CCustomScrollWnd::TryGetWanIpListInfo(ServerInfo* server) {
    if (!server) {
        return false;
    }
    if (server->internet != 1) {
        return true;
    }
    ItemsLock lock(this);
    // A worker still fetches this computer's list: ask again later.
    if (!wanLists_.IsWanIpListReady(*server)) {
        return false;
    }
    // The entry may have been renumbered or removed while the session ran: look it up again.
    for (const cvr::TileEntry& e : model_.entries()) {
        const bool same = (!server->uuid.empty() && cvr::EqualsIgnoreCase(e.uuid, server->uuid)) ||
                          e.address == server->address;
        if (e.internet == 1 && same && !e.wanIp.empty()) {
            CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::GetWanIpListInfo",
                       "Update UPNP IPList info to ServerInfo");
            server->mappedAddress = e.wanIp;
            server->mappedHelloPort = e.wanPortA;
            server->mappedAudioPort = e.wanPortC;    // the third port of the address entry
            server->mappedChannelPort = e.wanPortB;  // the second
            break;
        }
    }
    return true;
}

void CCustomScrollWnd::SaveServerPassword(const ServerInfo& server) {
    // The session may have outlived the entry's position: the entry is found again by its key,
    // and only while it is at the address the password was typed for.
    int index = -1;
    {
        ItemsLock lock(this);
        index = model_.KeepTypedPassword(server);
    }
    if (index < 0) {
        CVR_LOG_AT(cvr::kLogNormal, "CCustomScrollWnd::SaveServerPassword",
                   "the computer of the session is gone or moved: its password is not kept");
        return;
    }
    ServerInfo typed;
    {
        ItemsLock lock(this);
        const cvr::TileEntry& e = *model_.At(index);
        typed.name = e.name;
        typed.address = e.address;
        typed.port = e.port;
        typed.resolution = e.resolution;
        typed.password = server.password;
        typed.rememberPassword = true;
    }
    int stored = index;
    if (GetItemOrigin(index) == cvr::kOriginSaved) {
        SaveChangedServer(index, typed);
    } else {
        SaveDiscoveredServer(index, typed);
        ItemsLock lock(this);
        stored = model_.savedCount() - 1;
    }
    SelectTile(stored, true);
}

bool CCustomScrollWnd::SaveEdited(int index) {
    ServerInfo typed;
    ITileEditor* editor = EditorAt(index);
    if (!editor) {
        return true;
    }
    typed = editor->Record();
    if (index == -1) {
        SaveNewServer(typed);
        ::PostMessageW(GetParent()->m_hWnd, START_DISCOVERY_MSG, 0, 0);
    } else if (GetItemOrigin(index) == cvr::kOriginSaved) {
        SaveChangedServer(index, typed);
        ::PostMessageW(GetParent()->m_hWnd, START_DISCOVERY_MSG, 0, 0);
    } else {
        SaveDiscoveredServer(index, typed);
    }
    return true;
}

bool CCustomScrollWnd::SaveNewServer(const ServerInfo& typed) {
    ServerInfo record;
    {
        ItemsLock lock(this);
        record = model_.SaveNewServer(typed);
    }
    // The new entry's windows become the saved entry's.
    Windows made = newWindows_;
    newWindows_ = Windows();
    {
        ItemsLock lock(this);
        const cvr::TileEntry* e = model_.At(record.index);
        if (e && (made.tile || made.editor)) {
            windows_[e->key] = made;
            if (made.tile) {
                made.tile->SetIndex(record.index);
            }
        } else if (!e) {
            DestroyWindows(made);
        }
    }
    Sync();
    GetUIDataAdapter()->AddServer(record);
    return true;
}

bool CCustomScrollWnd::SaveChangedServer(int index, const ServerInfo& typed) {
    return StoreExisting(&cvr::TileModel::SaveChangedServer, index, typed, false);
}

bool CCustomScrollWnd::SaveDiscoveredServer(int index, const ServerInfo& typed) {
    return StoreExisting(&cvr::TileModel::SaveDiscoveredServer, index, typed, true);
}

bool CCustomScrollWnd::StoreExisting(ServerInfo (cvr::TileModel::*save)(int, ServerInfo), int index,
                                     const ServerInfo& typed, bool added) {
    ServerInfo record;
    {
        ItemsLock lock(this);
        record = (model_.*save)(index, typed);
    }
    // A discovered entry moves among the saved ones: its tile is found at its new place.
    if (OneServerDlg* tile = TileAt(added ? record.index : index)) {
        tile->ShowNormal();
    }
    Sync();
    if (added) {
        GetUIDataAdapter()->AddServer(record);
    } else {
        GetUIDataAdapter()->UpdateServer(record);
    }
    return true;
}

bool CCustomScrollWnd::ConfirmEditorLeave(int index, bool* storedNew) {
    ITileEditor* editor = EditorAt(index);
    const int answer = editor ? editor->ConfirmLeave() : 0;
    switch (answer) {
        case 1:
            SaveEdited(index);
            if (storedNew && index == -1) {
                *storedNew = true;
            }
            return true;
        case 3:
            return false;
        default:
            return true;
    }
}

void CCustomScrollWnd::DeleteServerWithConfirm(int index) {
    // The question runs a message loop: rounds and roster notices may move or remove entries
    // meanwhile, so the computer asked about is found again by its key afterwards.
    int key = 0;  // no entry's
    {
        ItemsLock lock(this);
        if (const cvr::TileEntry* e = model_.At(index)) {
            key = e->key;
        }
    }
    // Only an explicit Yes deletes.
    if (!g_deleteQuestion(this)) {
        return;
    }
    {
        ItemsLock lock(this);
        index = model_.IndexOfKey(key);
    }
    if (GetItemOrigin(index) == cvr::kOriginSaved) {
        DeleteServer(index);
        ::PostMessageW(GetParent()->m_hWnd, START_DISCOVERY_MSG, 0, 0);
    }
}

void CCustomScrollWnd::DeleteServer(int index) {
    {
        ItemsLock lock(this);
        if (model_.GetItemOrigin(index) != cvr::kOriginSaved) {
            return;
        }
        model_.DeleteServer(index);
    }
    Sync();
    GetUIDataAdapter()->DeleteServer(index);
}
