// The choice of the XMPP server for each login: the service's accounts go round robin through
// the current server list (seeded by the application, replaced by the service's brokers),
// falling back to the built-in brokers; other accounts go to the provider's server.
#pragma once

#include <string>
#include <vector>

class ServerChoice {
public:
    // Splits at single spaces, appending the non-empty pieces; returns the list's size.
    static int ParseServerList(const std::string& text, std::vector<std::string>* list);

    int SetServerList(const std::string& text);
    // Every host followed by one space, cut to whole hosts that fit `size` bytes with the NUL.
    void GetServerList(char* buffer, size_t size) const;
    void SetServer(const std::string& text);
    // The host for a login of an account in `domain`.
    std::string Choose(const std::string& domain);
    // A list the service sent during a login.
    void OnServerListReceived(const std::vector<std::string>& received);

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
