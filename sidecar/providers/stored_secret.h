#pragma once
// Stored secrets (model keys, search-service keys, proxy passwords) as
// clients read and write them. One rule for all of them:
//
//  - Showing: loopback clients (this desktop) get a secret as stored; remote
//    (H5) clients get kMaskedSecret in its place.
//  - Writing back: the mask, or no secret at all, means "keep what is
//    stored"; any other value replaces it.
//  - Address binding: a secret belongs to the address it is sent to. A write
//    that points it at another address keeps it only when the write brings
//    the secret itself; otherwise it is dropped. So no client, however it
//    got in, can make the server carry a stored key to an address it chose.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>

namespace vesper::providers {

// What remote (H5) clients see instead of a stored secret.
inline constexpr const char* kMaskedSecret = "••••••••";

enum class SecretView { plain, masked };

// What a client in `view` is shown for `stored` (stand-ins that hold no
// secret, such as the form's placeholders or "dummy", are shown as they are).
std::string shown_secret(const std::string& stored, SecretView view);

// The secret to keep after a write. `incoming`: the value the write carries
// (nullopt: none); `address_changed`: the write sends it somewhere else.
std::string written_secret(const std::optional<std::string>& incoming, const std::string& stored, bool address_changed);

// Whether two service addresses are the same destination (trailing slashes
// and surrounding blanks aside).
bool same_address(const std::string& a, const std::string& b);

// A URL's password ("http://user:secret@proxy:8080") under the same rules;
// the rest of the URL is the address it belongs to.
std::string shown_url(const std::string& url, SecretView view);
std::string written_url(const std::string& incoming, const std::string& stored);

}  // namespace vesper::providers
