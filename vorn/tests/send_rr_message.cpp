#include "send_rr_message.h"

#include <gtest/gtest.h>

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

}  // namespace vorn_test
