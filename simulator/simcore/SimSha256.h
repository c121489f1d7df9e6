// SHA-256, used to keep the simulated keys' PINs out of the state files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zvsim
{

class SimSha256
{
public:
    using Digest = std::array<uint8_t, 32>;

    SimSha256();
    ~SimSha256();
    void update(const void* data, size_t size);
    Digest finish();

    static Digest hash(const void* data, size_t size);

private:
    void block(const uint8_t* p);

    uint32_t m_h[8];
    uint8_t m_buf[64];
    size_t m_used = 0;
    uint64_t m_total = 0;
};

} // namespace zvsim
