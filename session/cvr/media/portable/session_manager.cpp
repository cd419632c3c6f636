#include "session/cvr/media/portable/session_manager.h"

#include "compat/jingle/portable/xmlelement.h"
#include "session/cvr/p2p/portable/nice_network.h"

namespace cricket {

SessionManager::SessionManager(HttpPortAllocator* allocator, talk_base::Thread* worker)
    : signaling_thread_(talk_base::Thread::Current()),
      worker_thread_(worker),
      allocator_(allocator) {}

SessionManager::~SessionManager() = default;

void SessionManager::AddClient(const std::string& session_type, SessionClient* client) {
    clients_.emplace(session_type, client);
}

void SessionManager::RemoveClient(const std::string& session_type) {
    clients_.erase(session_type);
}

SessionClient* SessionManager::GetClient(const std::string& session_type) {
    auto it = clients_.find(session_type);
    return it == clients_.end() ? nullptr : it->second;
}

Session* SessionManager::CreateSession(const std::string&, const std::string&) { return nullptr; }

void SessionManager::DestroySession(Session*) {}

Session* SessionManager::GetSession(const std::string&) { return nullptr; }

void SessionManager::OnIncomingMessage(const buzz::XmlElement*) {}

bool SessionManager::IsAwaitedResponse(const buzz::XmlElement*) const { return false; }

void SessionManager::OnSignalingReady() { signaling_ready_ = true; }

void SessionManager::OnMessage(talk_base::Message*) {}

}  // namespace cricket
