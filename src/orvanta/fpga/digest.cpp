/*
 * Loads OpenSSL's digest, MAC and compare functions from libcrypto at run time and builds SHA-256
 * hashing, HMAC-SHA-256 tags, equal-time comparison and secret wiping on them. Every call goes
 * through api(), so the library is loaded only when first needed. A Sha256 holds one context from
 * construction to destruction, and hexDigest finalizes it after the last update.
 */
#include "orvanta/fpga/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>


#include "orvanta/base/dynlib.hpp"
#include "orvanta/base/errors.hpp"

namespace orvanta::fpga {

namespace {

constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// Each member takes its type from the header's declaration, so every bound symbol is called with
// that signature.
struct CryptoApi {
    decltype(&::EVP_MD_CTX_new) ctxNew;
    decltype(&::EVP_MD_CTX_free) ctxFree;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_DigestInit_ex) digestInit;
    decltype(&::EVP_DigestUpdate) digestUpdate;
    decltype(&::EVP_DigestFinal_ex) digestFinal;
    decltype(&::EVP_Q_mac) qMac;
    decltype(&::CRYPTO_memcmp) memcmp;
};

// Loaded at the first digest; a failed load is tried again at the next use.
const CryptoApi& api() {
    return dynlib::loadOnce<CryptoApi>(
        kCryptoLibrary,
        [](auto bind, CryptoApi& api) {
            bind("EVP_MD_CTX_new", api.ctxNew);
            bind("EVP_MD_CTX_free", api.ctxFree);
            bind("EVP_sha256", api.sha256);
            bind("EVP_DigestInit_ex", api.digestInit);
            bind("EVP_DigestUpdate", api.digestUpdate);
            bind("EVP_DigestFinal_ex", api.digestFinal);
            bind("EVP_Q_mac", api.qMac);
            bind("CRYPTO_memcmp", api.memcmp);
        },
        [](const std::string& why) { return ImportError("the crypto library " + why); });
}

// Raises RuntimeError naming the failing stage, for example "SHA-256 update failed".
[[noreturn]] void failed(const char* what) { throw Failure("RuntimeError", std::string("SHA-256 ") + what + " failed"); }

}  // namespace

Sha256::Sha256() {
    const CryptoApi& a = api();
    ctx_ = a.ctxNew();
    if (!ctx_) failed("set-up");
    // The context is freed here before raising, because a constructor that throws never runs the
    // destructor.
    if (a.digestInit(static_cast<EVP_MD_CTX*>(ctx_), a.sha256(), nullptr) != 1) {
        a.ctxFree(static_cast<EVP_MD_CTX*>(ctx_));
        failed("set-up");
    }
}

Sha256::~Sha256() { api().ctxFree(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view data) {
    // An empty update makes no library call.
    if (data.empty()) return;
    if (api().digestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) failed("update");
}

std::string Sha256::hexDigest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (api().digestFinal(static_cast<EVP_MD_CTX*>(ctx_), md, &len) != 1) failed("final");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned i = 0; i < len; ++i) {
        // Each byte gives two characters, high nibble first: byte 0xA5 gives "a5", so a 32-byte
        // digest gives 64.
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 0xF];
    }
    return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    static const unsigned char kNothing = 0;
    // Empty data still passes a non-null pointer, to a zero byte, with a length of zero.
    const auto* bytes = data.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(data.data());
    // A null library context and null properties use the default HMAC with SHA256; a null result
    // means failure.
    if (!api().qMac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), bytes, data.size(), out,
                    sizeof out, &len))
        throw Failure("RuntimeError", "HMAC-SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(out), len);
}

bool sameDigest(std::string_view a, std::string_view b) {
    // Unequal lengths return at once; only the byte comparison takes a time independent of where
    // the bytes differ.
    if (a.size() != b.size()) return false;
    return api().memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::string& secret) {
    // Through a volatile pointer, so the stores are not dropped as dead;
    // it needs no library, so a destructor can always do it.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace orvanta::fpga
