#include "ua_security_policy.h"

namespace ua {

namespace {

using crypto::AsymmetricEncryption;
using crypto::AsymmetricSignature;
using crypto::Hash;

constexpr const char *k_rsa_sha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char *k_rsa_sha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char *k_rsa_pss_sha256 = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
constexpr const char *k_rsa_15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
constexpr const char *k_rsa_oaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr const char *k_rsa_oaep_sha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

const SecurityPolicy k_policies[] = {
    {"http://opcfoundation.org/UA/SecurityPolicy#None", "None", true, false, AsymmetricSignature::RsaPkcs15Sha256,
     nullptr, AsymmetricEncryption::RsaOaepSha1, nullptr, Hash::Sha256, 0, 0, 0},
    {"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", "Basic128Rsa15", false, true,
     AsymmetricSignature::RsaPkcs15Sha1, k_rsa_sha1, AsymmetricEncryption::RsaPkcs15, k_rsa_15, Hash::Sha1, 16, 16,
     16},
    {"http://opcfoundation.org/UA/SecurityPolicy#Basic256", "Basic256", false, true,
     AsymmetricSignature::RsaPkcs15Sha1, k_rsa_sha1, AsymmetricEncryption::RsaOaepSha1, k_rsa_oaep, Hash::Sha1, 24,
     32, 32},
    {"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", "Basic256Sha256", false, false,
     AsymmetricSignature::RsaPkcs15Sha256, k_rsa_sha256, AsymmetricEncryption::RsaOaepSha1, k_rsa_oaep, Hash::Sha256,
     32, 32, 32},
    {"http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", "Aes128_Sha256_RsaOaep", false, false,
     AsymmetricSignature::RsaPkcs15Sha256, k_rsa_sha256, AsymmetricEncryption::RsaOaepSha1, k_rsa_oaep, Hash::Sha256,
     32, 16, 32},
    {"http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss", "Aes256_Sha256_RsaPss", false, false,
     AsymmetricSignature::RsaPssSha256, k_rsa_pss_sha256, AsymmetricEncryption::RsaOaepSha256, k_rsa_oaep_sha256,
     Hash::Sha256, 32, 32, 32},
};

}  // namespace

const SecurityPolicy *findSecurityPolicy(const QByteArray &uri)
{
    for (const SecurityPolicy &policy : k_policies)
        if (uri == policy.uri)
            return &policy;
    return nullptr;
}

const SecurityPolicy &securityPolicyNone()
{
    return k_policies[0];
}

}  // namespace ua
