#include "platform/d3d9/D3DXText.h"

#include <cstring>

namespace tvx::d3d9 {

HRESULT D3DXCreateTextA(Device9* device, HDC hdc, const char* text, float deviation, float extrusion,
                        D3DXMesh** mesh, D3DXBuffer** adjacency, GLYPHMETRICSFLOAT* glyphs)
{
    if (adjacency) *adjacency = nullptr; // face adjacency is not computed
    if (!mesh) return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    if (!hdc || !text || !hdc->font()) return D3DERR_INVALIDCALL;
    std::size_t characters = 0;
    for (const char* c = text; *c; ++c)
        if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80 && ++characters > kMaxTextGlyphs)
            return D3DERR_INVALIDCALL;
    std::shared_ptr<const TextGeometry> geometry;
    try {
        geometry = BuildTextGeometry(hdc->font()->logFont(), text, deviation, extrusion);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!geometry) return E_FAIL;
    if (glyphs) std::memcpy(glyphs, geometry->metrics.data(), geometry->metrics.size() * sizeof(GLYPHMETRICSFLOAT));
    if (geometry->indices.empty()) return D3DERR_INVALIDCALL;

    const auto vertices = static_cast<DWORD>(geometry->vertices.size());
    const auto faces = static_cast<DWORD>(geometry->indices.size() / 3);
    const DWORD options = D3DXMESH_MANAGED | (vertices > 0xFFFF ? D3DXMESH_32BIT : 0);
    D3DXMesh* out = nullptr;
    HRESULT hr = D3DXCreateMeshFVF(faces, vertices, options, D3DFVF_XYZ | D3DFVF_NORMAL, device, &out);
    if (FAILED(hr)) return hr;
    void* data = nullptr;
    out->LockVertexBuffer(0, &data);
    std::memcpy(data, geometry->vertices.data(), geometry->vertices.size() * sizeof(TextVertex));
    out->UnlockVertexBuffer();
    out->LockIndexBuffer(0, &data);
    if (options & D3DXMESH_32BIT) {
        std::memcpy(data, geometry->indices.data(), geometry->indices.size() * sizeof(uint32_t));
    } else {
        auto* narrow = static_cast<uint16_t*>(data);
        for (std::size_t i = 0; i < geometry->indices.size(); ++i) narrow[i] = static_cast<uint16_t>(geometry->indices[i]);
    }
    out->UnlockIndexBuffer();
    // Attributes are all 0 already: one subset.
    *mesh = out;
    return D3D_OK;
}

} // namespace tvx::d3d9
