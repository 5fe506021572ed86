#include "platform/d3d9/D3DXMesh.h"

#include "platform/d3d9/Pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace tvx::d3d9 {
namespace {

bool Has32BitIndices(DWORD options) { return (options & D3DXMESH_32BIT) != 0; }

uint32_t IndexAt(const std::vector<uint8_t>& indices, bool wide, std::size_t i)
{
    if (wide) {
        uint32_t v;
        std::memcpy(&v, indices.data() + i * 4, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, indices.data() + i * 2, 2);
    return v;
}

void PutIndex(std::vector<uint8_t>& indices, bool wide, std::size_t i, uint32_t value)
{
    if (wide) {
        std::memcpy(indices.data() + i * 4, &value, 4);
    } else {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(indices.data() + i * 2, &v, 2);
    }
}

} // namespace

UINT D3DXGetFVFVertexSize(DWORD fvf) { return detail::FvfVertexSize(fvf); }

D3DXMesh::D3DXMesh(Device9* device, DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, DWORD stride)
    : Resource9(device), numFaces_(numFaces), numVertices_(numVertices), options_(options), fvf_(fvf),
      stride_(stride), vertices_(static_cast<std::size_t>(numVertices) * stride, 0),
      indices_(static_cast<std::size_t>(numFaces) * 3 * (Has32BitIndices(options) ? 4 : 2), 0),
      attributes_(numFaces, 0)
{
}

D3DXMesh::~D3DXMesh() = default;

void D3DXMesh::ReleaseGl()
{
    // The device copies are resources of their own; they are made again on
    // the next draw if there is a device then.
    dirty_ = true;
}

HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, Device9* device,
                          D3DXMesh** mesh)
{
    if (!mesh) return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (numFaces == 0 || numVertices == 0 || stride == 0 || (fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ)
        return D3DERR_INVALIDCALL;
    if (!Has32BitIndices(options) && numVertices > 0xFFFF) return D3DERR_INVALIDCALL;
    // Sizes that could not be held in memory are refused before allocating.
    constexpr uint64_t kLimit = uint64_t(1) << 31;
    if (uint64_t(numVertices) * stride > kLimit || uint64_t(numFaces) * 12 > kLimit) return E_OUTOFMEMORY;
    try {
        *mesh = new D3DXMesh(device, numFaces, numVertices, options, fvf, stride);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

HRESULT D3DXMesh::LockVertexBuffer(DWORD flags, void** data)
{
    if (!data || vertexLocked_) return D3DERR_INVALIDCALL;
    vertexLocked_ = true;
    if (!(flags & D3DLOCK_READONLY)) dirty_ = true;
    *data = vertices_.data();
    return D3D_OK;
}

HRESULT D3DXMesh::UnlockVertexBuffer()
{
    if (!vertexLocked_) return D3DERR_INVALIDCALL;
    vertexLocked_ = false;
    return D3D_OK;
}

HRESULT D3DXMesh::LockIndexBuffer(DWORD flags, void** data)
{
    if (!data || indexLocked_) return D3DERR_INVALIDCALL;
    indexLocked_ = true;
    if (!(flags & D3DLOCK_READONLY)) dirty_ = true;
    *data = indices_.data();
    return D3D_OK;
}

HRESULT D3DXMesh::UnlockIndexBuffer()
{
    if (!indexLocked_) return D3DERR_INVALIDCALL;
    indexLocked_ = false;
    return D3D_OK;
}

HRESULT D3DXMesh::LockAttributeBuffer(DWORD flags, DWORD** data)
{
    if (!data || attributeLocked_) return D3DERR_INVALIDCALL;
    attributeLocked_ = true;
    if (!(flags & D3DLOCK_READONLY)) dirty_ = true;
    *data = attributes_.data();
    return D3D_OK;
}

HRESULT D3DXMesh::UnlockAttributeBuffer()
{
    if (!attributeLocked_) return D3DERR_INVALIDCALL;
    attributeLocked_ = false;
    return D3D_OK;
}

HRESULT D3DXMesh::Upload()
{
    Device9* device = DeviceRaw();
    if (!device) return D3DERR_INVALIDCALL;
    const bool wide = Has32BitIndices(options_);
    const UINT indexSize = wide ? 4 : 2;
    // Faces in attribute order, so that each subset is one range.
    std::vector<DWORD> order(numFaces_);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
    ranges_.clear();
    for (DWORD i = 0; i < numFaces_; ++i) {
        const DWORD attribute = attributes_[order[i]];
        if (ranges_.empty() || ranges_.back().attribute != attribute) ranges_.push_back({attribute, i, 0});
        ++ranges_.back().faceCount;
    }

    if (!deviceVertices_) {
        HRESULT hr = device->CreateVertexBuffer(static_cast<UINT>(vertices_.size()), D3DUSAGE_WRITEONLY, fvf_,
                                                D3DPOOL_MANAGED, deviceVertices_.out(), nullptr);
        if (FAILED(hr)) return hr;
    }
    if (!deviceIndices_) {
        HRESULT hr = device->CreateIndexBuffer(static_cast<UINT>(indices_.size()), D3DUSAGE_WRITEONLY,
                                               wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                               deviceIndices_.out(), nullptr);
        if (FAILED(hr)) return hr;
    }
    void* data = nullptr;
    HRESULT hr = deviceVertices_->Lock(0, 0, &data, 0);
    if (FAILED(hr)) return hr;
    std::memcpy(data, vertices_.data(), vertices_.size());
    hr = deviceVertices_->Unlock();
    if (FAILED(hr)) return hr;
    hr = deviceIndices_->Lock(0, 0, &data, 0);
    if (FAILED(hr)) return hr;
    auto* out = static_cast<uint8_t*>(data);
    for (DWORD i = 0; i < numFaces_; ++i)
        std::memcpy(out + static_cast<std::size_t>(i) * 3 * indexSize,
                    indices_.data() + static_cast<std::size_t>(order[i]) * 3 * indexSize, 3 * indexSize);
    hr = deviceIndices_->Unlock();
    if (FAILED(hr)) return hr;
    dirty_ = false;
    return D3D_OK;
}

HRESULT D3DXMesh::DrawSubset(DWORD attribId)
{
    Device9* device = DeviceRaw();
    if (!device || vertexLocked_ || indexLocked_ || attributeLocked_) return D3DERR_INVALIDCALL;
    if (dirty_) {
        HRESULT hr = Upload();
        if (FAILED(hr)) return hr;
    }
    auto range = std::find_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.attribute == attribId; });
    if (range == ranges_.end()) return D3D_OK;
    HRESULT hr = device->SetFVF(fvf_);
    if (SUCCEEDED(hr)) hr = device->SetStreamSource(0, deviceVertices_.get(), 0, stride_);
    if (SUCCEEDED(hr)) hr = device->SetIndices(deviceIndices_.get());
    if (SUCCEEDED(hr))
        hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, numVertices_, range->firstFace * 3,
                                          range->faceCount);
    return hr;
}

HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* min,
                               D3DXVECTOR3* max)
{
    if (!min || !max || (count > 0 && (!first || stride < sizeof(float) * 3))) return D3DERR_INVALIDCALL;
    if (count == 0) {
        *min = *max = D3DXVECTOR3(0, 0, 0);
        return D3D_OK;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(first);
    D3DXVECTOR3 lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max());
    D3DXVECTOR3 hi(-lo.x, -lo.y, -lo.z);
    for (DWORD i = 0; i < count; ++i) {
        float p[3];
        std::memcpy(p, bytes + static_cast<std::size_t>(i) * stride, sizeof p);
        lo.x = std::min(lo.x, p[0]), lo.y = std::min(lo.y, p[1]), lo.z = std::min(lo.z, p[2]);
        hi.x = std::max(hi.x, p[0]), hi.y = std::max(hi.y, p[1]), hi.z = std::max(hi.z, p[2]);
    }
    *min = lo;
    *max = hi;
    return D3D_OK;
}

HRESULT D3DXConcatenateMeshes(D3DXMesh* const* meshes, UINT count, DWORD options, const D3DXMATRIX* geomXForms,
                              const D3DXMATRIX* textureXForms, const void* declaration, Device9* device,
                              D3DXMesh** mesh)
{
    if (!mesh) return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    if (!meshes || count == 0 || textureXForms || declaration) return D3DERR_INVALIDCALL;
    const DWORD fvf = meshes[0] ? meshes[0]->GetFVF() : 0;
    uint64_t faces = 0, vertices = 0;
    for (UINT i = 0; i < count; ++i) {
        const D3DXMesh* m = meshes[i];
        if (!m || m->GetFVF() != fvf || m->vertexLocked_ || m->indexLocked_ || m->attributeLocked_)
            return D3DERR_INVALIDCALL;
        faces += m->GetNumFaces();
        vertices += m->GetNumVertices();
    }
    if (faces > 0xFFFFFFFFull || vertices > 0xFFFFFFFFull) return E_OUTOFMEMORY;
    if (vertices > 0xFFFF) options |= D3DXMESH_32BIT;
    D3DXMesh* out = nullptr;
    HRESULT hr = D3DXCreateMeshFVF(static_cast<DWORD>(faces), static_cast<DWORD>(vertices), options, fvf, device, &out);
    if (FAILED(hr)) return hr;

    const detail::VertexLayout layout = detail::LayoutOf(fvf);
    const bool wideOut = Has32BitIndices(out->options_);
    DWORD vertexBase = 0, faceBase = 0;
    for (UINT i = 0; i < count; ++i) {
        const D3DXMesh& m = *meshes[i];
        uint8_t* dst = out->vertices_.data() + static_cast<std::size_t>(vertexBase) * out->stride_;
        std::memcpy(dst, m.vertices_.data(), m.vertices_.size());
        const D3DXMATRIX* xfp = geomXForms ? &geomXForms[i] : nullptr;
        const bool translationOnly = xfp && xfp->_11 == 1 && xfp->_12 == 0 && xfp->_13 == 0 && xfp->_14 == 0 &&
                                     xfp->_21 == 0 && xfp->_22 == 1 && xfp->_23 == 0 && xfp->_24 == 0 &&
                                     xfp->_31 == 0 && xfp->_32 == 0 && xfp->_33 == 1 && xfp->_34 == 0 &&
                                     xfp->_44 == 1;
        if (translationOnly) {
            // Lines of text are only moved: normals stay as they are.
            const float t[3] = {xfp->_41, xfp->_42, xfp->_43};
            if (t[0] != 0 || t[1] != 0 || t[2] != 0)
                for (DWORD v = 0; v < m.numVertices_; ++v) {
                    float p[3];
                    uint8_t* vertex = dst + static_cast<std::size_t>(v) * out->stride_;
                    std::memcpy(p, vertex, 12);
                    p[0] += t[0], p[1] += t[1], p[2] += t[2];
                    std::memcpy(vertex, p, 12);
                }
        } else if (geomXForms) {
            const D3DXMATRIX& xf = geomXForms[i];
            // Normals go by the inverse transpose; a singular matrix keeps them
            // as the plain matrix turns them (they are renormalised below).
            D3DXMATRIX normalXf = xf;
            D3DXMATRIX inverse;
            if (D3DXMatrixInverse(&inverse, nullptr, &xf)) D3DXMatrixTranspose(&normalXf, &inverse);
            for (DWORD v = 0; v < m.numVertices_; ++v) {
                uint8_t* vertex = dst + static_cast<std::size_t>(v) * out->stride_;
                D3DXVECTOR3 p;
                std::memcpy(&p.x, vertex, 12);
                D3DXVECTOR3 q;
                D3DXVec3TransformCoord(&q, &p, &xf);
                std::memcpy(vertex, &q.x, 12);
                if (layout.normal >= 0) {
                    D3DXVECTOR3 n, t;
                    std::memcpy(&n.x, vertex + layout.normal, 12);
                    D3DXVec3TransformNormal(&t, &n, &normalXf);
                    const float len = D3DXVec3Length(&t);
                    if (len > 0) t /= len;
                    std::memcpy(vertex + layout.normal, &t.x, 12);
                }
            }
        }
        const bool wideIn = Has32BitIndices(m.options_);
        const std::size_t n = static_cast<std::size_t>(m.numFaces_) * 3, at = static_cast<std::size_t>(faceBase) * 3;
        if (wideIn && wideOut) {
            const auto* in = reinterpret_cast<const uint32_t*>(m.indices_.data());
            auto* o = reinterpret_cast<uint32_t*>(out->indices_.data()) + at;
            for (std::size_t k = 0; k < n; ++k) o[k] = in[k] + vertexBase;
        } else {
            for (std::size_t k = 0; k < n; ++k) PutIndex(out->indices_, wideOut, at + k, IndexAt(m.indices_, wideIn, k) + vertexBase);
        }
        std::copy(m.attributes_.begin(), m.attributes_.end(), out->attributes_.begin() + faceBase);
        vertexBase += m.numVertices_;
        faceBase += m.numFaces_;
    }
    *mesh = out;
    return D3D_OK;
}

} // namespace tvx::d3d9
