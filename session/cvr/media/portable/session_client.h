// What the session manager asks of the client registered for a session type: to hear of each
// session of the type, sent or received, made and destroyed, and to turn the type's session
// description into its "description" element and back.
#pragma once

namespace buzz {
class XmlElement;
}

namespace cricket {

class Session;
class SessionDescription;

class SessionClient {
public:
    // `received`: the session was made for a received initiate (its remote description is the
    // offer); false for a session made through SessionManager::CreateSession.
    virtual void OnSessionCreate(Session* session, bool received) = 0;
    // The session is about to be deleted.
    virtual void OnSessionDestroy(Session* session) = 0;
    // A new description read from the received "description" element, owned by the caller; null
    // when the element cannot be read.
    virtual SessionDescription* ParseSessionDescription(const buzz::XmlElement* element) = 0;
    // A new "description" element owned by the caller, or null when the description has nothing
    // this client can write.
    virtual buzz::XmlElement* WriteSessionDescription(const SessionDescription* description) = 0;
    virtual ~SessionClient() = default;
};

}  // namespace cricket
