#include "peer_frames.h"

#include <gtest/gtest.h>

#include "vorn/cip.h"
#include "vorn/cpf.h"
#include "vorn/encap.h"

namespace vorn_test {

Bytes send_rr_message(uint32_t session, const Bytes &cip)
{
    uint8_t cpf[2048];
    size_t cpf_length = 0;
    uint8_t message[2100];
    size_t length = 0;
    EXPECT_EQ(vorn_cpf_build_unconnected(cpf, sizeof cpf, &cpf_length, cip.data(), cip.size()), VORN_OK);
    EXPECT_EQ(vorn_encap_build_send_rr_data(message, sizeof message, &length, session, cpf, cpf_length), VORN_OK);
    return Bytes(message, message + length);
}

Bytes forward_open(uint32_t ot_id, uint16_t serial, uint16_t ot_size, uint16_t to_size,
                   uint32_t rpi_us, const Bytes &path)
{
    uint8_t buffer[64];
    size_t length = 0;
    EXPECT_EQ(vorn_cip_build_forward_open(buffer, sizeof buffer, &length, ot_id, ot_id + 1, serial, 0x12345678, rpi_us,
                                          static_cast<uint16_t>(ot_size | 0x4000),
                                          static_cast<uint16_t>(to_size | 0x4000), 150, 100),
              VORN_OK);
    Bytes request(buffer, buffer + 41);
    request.push_back(static_cast<uint8_t>(path.size() / 2));
    request.insert(request.end(), path.begin(), path.end());
    return request;
}

Bytes class1_datagram(uint32_t connection_id, const Bytes &io_data)
{
    uint8_t datagram[256];
    size_t length = 0;
    EXPECT_EQ(vorn_cpf_build_class1_ot(datagram, sizeof datagram, &length, connection_id, 1, io_data.data(),
                                       io_data.size()),
              VORN_OK);
    return Bytes(datagram, datagram + length);
}

}  // namespace vorn_test
