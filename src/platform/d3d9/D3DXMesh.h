#pragma once
// D3DX meshes: indexed triangle lists of one flexible vertex format, with an
// attribute id per face; DrawSubset draws the faces of one attribute.
//
// The vertices, indices and attributes live in memory (the managed pool) and
// survive device resets; the device copies are made on the first draw after a
// change. A mesh made without a device can be filled and read but not drawn.

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <vector>

namespace tvx::d3d9 {

// Options beyond the pools of D3D9Types.h.
inline constexpr DWORD D3DXMESH_32BIT = 0x001;

class D3DXMesh : public Resource9 {
public:
    DWORD GetNumFaces() const { return numFaces_; }
    DWORD GetNumVertices() const { return numVertices_; }
    DWORD GetFVF() const { return fvf_; }
    DWORD GetNumBytesPerVertex() const { return stride_; }
    DWORD GetOptions() const { return options_; }

    // The whole buffer; one lock at a time per buffer. Indices are 16-bit,
    // or 32-bit with D3DXMESH_32BIT.
    HRESULT LockVertexBuffer(DWORD flags, void** data);
    HRESULT UnlockVertexBuffer();
    HRESULT LockIndexBuffer(DWORD flags, void** data);
    HRESULT UnlockIndexBuffer();
    HRESULT LockAttributeBuffer(DWORD flags, DWORD** data);
    HRESULT UnlockAttributeBuffer();

    // Draws the faces whose attribute id is attribId with the device's current
    // state (sets the FVF, stream source and indices). No faces: D3D_OK.
    HRESULT DrawSubset(DWORD attribId);

private:
    friend HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, Device9* device,
                                     D3DXMesh** mesh);
    friend HRESULT D3DXConcatenateMeshes(D3DXMesh* const* meshes, UINT count, DWORD options,
                                         const D3DXMATRIX* geomXForms, const D3DXMATRIX* textureXForms,
                                         const void* declaration, Device9* device, D3DXMesh** mesh);
    D3DXMesh(Device9* device, DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, DWORD stride);
    ~D3DXMesh() override;
    void ReleaseGl() override;
    HRESULT Upload();

    DWORD numFaces_, numVertices_, options_, fvf_, stride_;
    std::vector<uint8_t> vertices_;
    std::vector<uint8_t> indices_;
    std::vector<DWORD> attributes_;
    bool vertexLocked_ = false, indexLocked_ = false, attributeLocked_ = false;
    bool dirty_ = true;
    // The device copies: indices sorted by attribute, and each attribute's range.
    Ref<VertexBuffer9> deviceVertices_;
    Ref<IndexBuffer9> deviceIndices_;
    struct Range {
        DWORD attribute, firstFace, faceCount;
    };
    std::vector<Range> ranges_;
};

// Bytes of one vertex of the format.
UINT D3DXGetFVFVertexSize(DWORD fvf);

// A mesh of the given size with zeroed contents. More than 65535 vertices
// need D3DXMESH_32BIT.
HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf, Device9* device,
                          D3DXMesh** mesh);

// The box around count positions, each stride bytes after the previous one.
// No positions: both corners 0.
HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* min,
                               D3DXVECTOR3* max);

// One mesh of all the given meshes, each transformed by its matrix (null: as
// they are); normals follow by the inverse transpose. All meshes share one
// FVF. Faces keep their attribute ids. Texture transforms and a declaration
// are not supported (pass null). The result has 32-bit indices when the
// options ask for them or when the vertices need them.
HRESULT D3DXConcatenateMeshes(D3DXMesh* const* meshes, UINT count, DWORD options, const D3DXMATRIX* geomXForms,
                              const D3DXMATRIX* textureXForms, const void* declaration, Device9* device,
                              D3DXMesh** mesh);

} // namespace tvx::d3d9
