// SHA-256 (FIPS 180-4), for checking that a rewrite table belongs to the image it is applied to, and
// HMAC-SHA-256 (RFC 2104), for tagging data with a secret key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core_services.h"  // sha256_digest_size and hmac_sha256

struct Sha256 {
    uint32_t state[8];
    uint64_t length;     // bytes hashed so far
    uint8_t block[64];   // the pending partial block
    size_t block_used;
};

void sha256_init(Sha256* hash);
void sha256_update(Sha256* hash, const void* data, size_t size);
void sha256_final(Sha256* hash, uint8_t digest[sha256_digest_size]);

// The digest of one buffer.
void sha256(const void* data, size_t size, uint8_t digest[sha256_digest_size]);
