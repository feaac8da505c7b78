#pragma once
// The OpenSSL objects behind the authority's issuer and a served leaf; for the code that signs or
// serves with them.

#include "core/ca/local_ca.hpp"
#include "core/ca/openssl_handles.hpp"

#include <vector>

namespace wyvel::ca {

struct Issuer {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

struct CertifiedKey {
    std::vector<X509Ptr> chain;  // leaf first
    EvpPkeyPtr key;
};

} // namespace wyvel::ca
