// SHA-256 and HMAC-SHA-256 of the FPGA updater, from the system's OpenSSL 3
// libcrypto. The library is loaded on first use, not with the package: only
// an image check or a programming needs it.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::fpga {

// An incremental SHA-256. Throws ImportError when libcrypto cannot be loaded.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view data);
    // The digest as 64 lower-case hexadecimal characters; ends the hashing.
    std::string hexDigest();

private:
    void* ctx_;
};

// The 32-byte tag of `data` under `key`.
std::string hmacSha256(std::string_view key, std::string_view data);
// Equal length and equal bytes, in a time that does not depend on where
// the two differ.
bool sameDigest(std::string_view a, std::string_view b);
// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);

}  // namespace orvanta::fpga
