// SHA-256 over 64-byte blocks, big-endian words, as FIPS 180-4 defines it.
#include "runtime/sha256.h"

#include <cstring>

namespace {

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t initial_state[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// `n` must lie between 1 and 31, because a shift by 32 is undefined for a 32-bit word.
uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Folds one 64-byte block into the running state. Blocks must arrive in message order, since each
// result is the starting point of the next.
void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        // Bytes are widened before shifting so that the top one cannot overflow a signed int. The
        // bytes 61 62 63 80 become 0x61626380 on a host of either byte order.
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
               uint32_t(block[4 * t + 3]);
    }
    // Each further word is built from words 2, 7, 15 and 16 places back, so the array has to be
    // filled in ascending order.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + round_constants[t] + w[t];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Both sums are taken from the old values before this shift starts, and the shift runs
        // from h down to a so that no variable is overwritten before it has been passed on.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

void sha256_init(Sha256* hash) {
    std::memcpy(hash->state, initial_state, sizeof initial_state);
    hash->length = 0;
    hash->block_used = 0;
}

// Between calls `block_used` stays below 64, so a full block never waits in the buffer. With 60
// bytes pending and 10 new ones, 4 complete the block, it is compressed, and the other 6 become
// the new pending part.
void sha256_update(Sha256* hash, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    hash->length += size;
    if (hash->block_used > 0) {
        const size_t take = size < 64 - hash->block_used ? size : 64 - hash->block_used;
        std::memcpy(hash->block + hash->block_used, bytes, take);
        hash->block_used += take;
        bytes += take;
        size -= take;
        // Leaving here protects the pending bytes: the copy at the end writes from the start of
        // the buffer and would overwrite them.
        if (hash->block_used < 64) {
            return;
        }
        compress(hash->state, hash->block);
        hash->block_used = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) {
        // Whole blocks are compressed straight from the caller's memory without passing through
        // the buffer.
        compress(hash->state, bytes);
    }
    std::memcpy(hash->block, bytes, size);
    hash->block_used = size;
}

// Pads the message and writes the digest. The padding alters the state and buffer, so the object
// needs `sha256_init` before it can hash anything else.
void sha256_final(Sha256* hash, uint8_t digest[sha256_digest_size]) {
    const uint64_t bits = hash->length * 8;
    hash->block[hash->block_used++] = 0x80;
    // The last 8 bytes of the block belong to the length. A 55-byte message plus the 0x80 marker
    // fills exactly 56 and fits; a 56-byte one reaches 57, so its block is zero-filled and
    // compressed and the length goes into another.
    if (hash->block_used > 56) {
        std::memset(hash->block + hash->block_used, 0, 64 - hash->block_used);
        compress(hash->state, hash->block);
        hash->block_used = 0;
    }
    std::memset(hash->block + hash->block_used, 0, 56 - hash->block_used);
    for (int i = 0; i < 8; ++i) {
        hash->block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    compress(hash->state, hash->block);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<uint8_t>(hash->state[i] >> (24 - 8 * j));
        }
    }
}

void sha256(const void* data, size_t size, uint8_t digest[sha256_digest_size]) {
    Sha256 hash;
    sha256_init(&hash);
    sha256_update(&hash, data, size);
    sha256_final(&hash, digest);
}

void hmac_sha256(const void* key, size_t key_size, const void* data, size_t size,
                 uint8_t tag[sha256_digest_size]) {
    constexpr size_t block_size = 64;
    uint8_t block_key[block_size] = {};
    // A key longer than a block is replaced by its 32-byte digest; a shorter one is used as it is.
    // Either way the rest of `block_key` stays zero, and a key of exactly 64 bytes is not hashed.
    if (key_size > block_size) {
        sha256(key, key_size, block_key);
    } else if (key_size != 0) {
        std::memcpy(block_key, key, key_size);
    }
    uint8_t pad[block_size];
    // Starts a fresh hash whose first block is the key XORed with the mask, which lets one
    // `Sha256` object serve the inner and the outer pass in turn.
    const auto keyed = [&](uint8_t mask, Sha256* hash) {
        for (size_t i = 0; i < block_size; ++i) {
            pad[i] = block_key[i] ^ mask;
        }
        sha256_init(hash);
        sha256_update(hash, pad, block_size);
    };
    Sha256 hash;
    uint8_t inner[sha256_digest_size];
    keyed(0x36, &hash);
    sha256_update(&hash, data, size);
    // The inner digest goes to its own buffer because the outer pass hashes it after the object
    // has been restarted.
    sha256_final(&hash, inner);
    keyed(0x5c, &hash);
    sha256_update(&hash, inner, sizeof inner);
    sha256_final(&hash, tag);
    std::memset(block_key, 0, sizeof block_key);
    std::memset(pad, 0, sizeof pad);
}
