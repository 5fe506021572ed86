#include "platform/d3d9/D3DXCore.h"

#include <string>

#include "platform/d3d9/GlInternal.h"

namespace tvx::d3d9 {

HRESULT D3DXCreateBuffer(DWORD size, D3DXBuffer** buffer)
{
    if (!buffer) return D3DERR_INVALIDCALL;
    auto* b = new D3DXBuffer();
    b->bytes_.assign(size, 0);
    *buffer = b;
    return D3D_OK;
}

HRESULT D3DXCreateBufferFrom(std::vector<uint8_t>&& bytes, D3DXBuffer** buffer)
{
    if (!buffer) return D3DERR_INVALIDCALL;
    auto* b = new D3DXBuffer();
    b->bytes_ = std::move(bytes);
    *buffer = b;
    return D3D_OK;
}

void D3DPERF_SetMarker(D3DCOLOR color, std::string_view name)
{
    if (detail::CurrentContext() == EGL_NO_CONTEXT) return;
    // Core since OpenGL 4.3; older contexts may lack the entry point.
    static const auto insert =
        reinterpret_cast<PFNGLDEBUGMESSAGEINSERTPROC>(eglGetProcAddress("glDebugMessageInsert"));
    if (!insert) return;
    insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, color, GL_DEBUG_SEVERITY_NOTIFICATION,
           static_cast<GLsizei>(name.size()), name.data());
    while (glGetError() != GL_NO_ERROR) {}
}

void D3DPERF_SetMarker(D3DCOLOR color, const wchar_t* name)
{
    std::string text;
    for (const wchar_t* p = name; p && *p; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
    D3DPERF_SetMarker(color, text);
}

} // namespace tvx::d3d9
