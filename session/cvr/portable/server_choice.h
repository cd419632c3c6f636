// The choice of the XMPP server for each login: the service's accounts go round robin through
// the current server list (seeded by the application, replaced by the service's brokers),
// falling back to the built-in brokers; other accounts go to the provider's server. A host-mode
// process keeps its list in the registry instead (server_registry.h).
#pragma once

#include <string>
#include <vector>

class ServerRegistry;

class ServerChoice {
public:
    // Splits at single spaces, appending the non-empty pieces; returns the list's size.
    static int ParseServerList(const std::string& text, std::vector<std::string>* list);

    int SetServerList(const std::string& text);
    // Every host followed by one space, cut to whole hosts that fit `size` bytes with the NUL.
    void GetServerList(char* buffer, size_t size) const;
    void SetServer(const std::string& text);
    // The host for a login of an account in `domain`. In host mode a service account's host
    // comes from `registry`, or, when that fails, is the fixed server (possibly empty).
    std::string Choose(const std::string& domain, bool host_mode = false,
                       ServerRegistry* registry = nullptr);
    // A list the service sent during a login; in host mode it goes to `registry` and the
    // current list stays as it is.
    void OnServerListReceived(const std::vector<std::string>& received, bool host_mode = false,
                              ServerRegistry* registry = nullptr);

    const std::vector<std::string>& current() const { return current_; }
    unsigned index() const { return index_; }
    const std::string& fixed() const { return fixed_; }

private:
    void FillBuiltIn();

    std::vector<std::string> built_in_;
    std::vector<std::string> current_;
    unsigned index_ = 0;
    std::string fixed_;
};
