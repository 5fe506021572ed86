#include "image/Rc4.h"

#include <nettle/arcfour.h>

#include <cstring>

namespace tvx::image {

struct CRc4::State {
    arcfour_ctx ctx;
};

CRc4::CRc4(const ImageKey& key) : state_(std::make_unique<State>())
{
    arcfour_set_key(&state_->ctx, key.bytes.size(), key.bytes.data());
}

CRc4::~CRc4()
{
    // The state derives from the key: do not leave it in freed memory.
    explicit_bzero(&state_->ctx, sizeof state_->ctx);
}

void CRc4::Crypt(uint8_t* data, std::size_t n)
{
    if (n > 0)
        arcfour_crypt(&state_->ctx, n, data, data);
}

} // namespace tvx::image
