// D3DX meshes: text meshes, bounding boxes, concatenation with transforms,
// and drawing a subset on the device.
#include "D3D9TestSupport.h"
#include "platform/d3d9/D3DXText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tvx::d3d9;

namespace {

struct PN {
    float x, y, z, nx, ny, nz;
};

class TextDC {
public:
    explicit TextDC(const char* face = "Arial")
    {
        LOGFONTA lf;
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        lf.lfHeight = -20;
        font_.CreateFontIndirect(&lf);
        dc_ = CreateCompatibleDC(nullptr);
        old_ = SelectObject(dc_, font_);
    }
    ~TextDC()
    {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    HDC get() const { return dc_; }

private:
    CFont font_;
    HDC dc_;
    HFONT old_;
};

Ref<D3DXMesh> MakeText(Device9* device, const char* text, float extrusion = 0.1f)
{
    TextDC dc;
    Ref<D3DXMesh> mesh;
    EXPECT_GE(D3DXCreateTextA(device, dc.get(), text, 0.001f, extrusion, mesh.out(), nullptr, nullptr), 0) << text;
    return mesh;
}

void BoxOf(D3DXMesh* mesh, D3DXVECTOR3& lo, D3DXVECTOR3& hi)
{
    void* data = nullptr;
    ASSERT_GE(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), 0);
    ASSERT_GE(D3DXComputeBoundingBox(static_cast<const D3DXVECTOR3*>(data), mesh->GetNumVertices(),
                                     mesh->GetNumBytesPerVertex(), &lo, &hi), 0);
    mesh->UnlockVertexBuffer();
}

} // namespace

TEST(D3DXText, MeshOfOneSubsetWithPositionsAndNormals)
{
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_NORMAL), 24u);
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1), 24u);
    TextDC dc;
    GLYPHMETRICSFLOAT glyphs[2];
    Ref<D3DXMesh> mesh;
    ASSERT_GE(D3DXCreateTextA(nullptr, dc.get(), "Ab", 0.0001f, 0.1f, mesh.out(), nullptr, glyphs), 0);
    EXPECT_EQ(mesh->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL);
    EXPECT_GT(mesh->GetNumFaces(), 10u);
    EXPECT_GT(glyphs[0].gmfCellIncX, 0.0f);
    DWORD* attributes = nullptr;
    ASSERT_GE(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), 0);
    for (DWORD i = 0; i < mesh->GetNumFaces(); ++i) ASSERT_EQ(attributes[i], 0u);
    mesh->UnlockAttributeBuffer();
    D3DXVECTOR3 lo, hi;
    BoxOf(mesh.get(), lo, hi);
    EXPECT_FLOAT_EQ(lo.z, 0.0f);
    EXPECT_FLOAT_EQ(hi.z, 0.1f);
    EXPECT_NEAR(lo.y, -0.0f, 0.05f); // "A" and "b" stand on the baseline
    EXPECT_GT(hi.x, glyphs[0].gmfCellIncX);
    // A second lock while locked is refused.
    void* v = nullptr;
    ASSERT_GE(mesh->LockVertexBuffer(0, &v), 0);
    EXPECT_LT(mesh->LockVertexBuffer(0, &v), 0);
    EXPECT_GE(mesh->UnlockVertexBuffer(), 0);
    EXPECT_LT(mesh->UnlockVertexBuffer(), 0);
}

TEST(D3DXText, BadInputGivesNoMesh)
{
    TextDC dc;
    Ref<D3DXMesh> mesh;
    EXPECT_LT(D3DXCreateTextA(nullptr, dc.get(), "", 0.0001f, 0.1f, mesh.out(), nullptr, nullptr), 0);
    EXPECT_FALSE(mesh);
    EXPECT_LT(D3DXCreateTextA(nullptr, dc.get(), "   ", 0.0001f, 0.1f, mesh.out(), nullptr, nullptr), 0);
    EXPECT_FALSE(mesh);
    EXPECT_LT(D3DXCreateTextA(nullptr, nullptr, "A", 0.0001f, 0.1f, mesh.out(), nullptr, nullptr), 0);
    EXPECT_LT(D3DXCreateTextA(nullptr, dc.get(), nullptr, 0.0001f, 0.1f, mesh.out(), nullptr, nullptr), 0);
    EXPECT_LT(D3DXCreateTextA(nullptr, dc.get(), "A", 0.0001f, 0.1f, nullptr, nullptr, nullptr), 0);
    // Odd numbers for the deviation and extrusion still give a mesh.
    EXPECT_GE(D3DXCreateTextA(nullptr, dc.get(), "A", -1.0f, -1.0f, mesh.out(), nullptr, nullptr), 0);
    EXPECT_GE(D3DXCreateTextA(nullptr, dc.get(), "A", NAN, 0.0f, mesh.out(), nullptr, nullptr), 0);
}

TEST(D3DXText, LongTextsUse32BitIndices)
{
    const std::string text(200, 'W');
    Ref<D3DXMesh> mesh = MakeText(nullptr, text.c_str());
    ASSERT_TRUE(mesh);
    EXPECT_GT(mesh->GetNumVertices(), 0xFFFFu);
    EXPECT_TRUE(mesh->GetOptions() & D3DXMESH_32BIT);
    Ref<D3DXMesh> small = MakeText(nullptr, "W");
    EXPECT_FALSE(small->GetOptions() & D3DXMESH_32BIT);
    // Concatenating small meshes past 65535 vertices widens the indices.
    std::vector<D3DXMesh*> many(400, small.get());
    Ref<D3DXMesh> joined;
    ASSERT_GE(D3DXConcatenateMeshes(many.data(), static_cast<UINT>(many.size()), D3DXMESH_MANAGED, nullptr, nullptr,
                                    nullptr, nullptr, joined.out()),
              0);
    EXPECT_TRUE(joined->GetOptions() & D3DXMESH_32BIT);
    uint32_t* indices = nullptr;
    ASSERT_GE(joined->LockIndexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&indices)), 0);
    const DWORD last = indices[joined->GetNumFaces() * 3 - 1];
    joined->UnlockIndexBuffer();
    EXPECT_GE(last, small->GetNumVertices() * 399);
    EXPECT_LT(last, joined->GetNumVertices());
}

TEST(D3DXMeshes, ConcatenationAppliesOneTransformPerMesh)
{
    Ref<D3DXMesh> a = MakeText(nullptr, "A");
    Ref<D3DXMesh> b = MakeText(nullptr, "B");
    D3DXVECTOR3 aLo, aHi, bLo, bHi;
    BoxOf(a.get(), aLo, aHi);
    BoxOf(b.get(), bLo, bHi);
    D3DXMATRIX xf[2];
    D3DXMatrixTranslation(&xf[0], 0, 3, 0);
    D3DXMatrixIdentity(&xf[1]);
    D3DXMesh* parts[2] = {a.get(), b.get()};
    Ref<D3DXMesh> joined;
    ASSERT_GE(D3DXConcatenateMeshes(parts, 2, D3DXMESH_MANAGED, xf, nullptr, nullptr, nullptr, joined.out()), 0);
    EXPECT_EQ(joined->GetNumFaces(), a->GetNumFaces() + b->GetNumFaces());
    EXPECT_EQ(joined->GetNumVertices(), a->GetNumVertices() + b->GetNumVertices());
    D3DXVECTOR3 lo, hi;
    BoxOf(joined.get(), lo, hi);
    EXPECT_FLOAT_EQ(lo.y, bLo.y);
    EXPECT_FLOAT_EQ(hi.y, aHi.y + 3);
    EXPECT_FLOAT_EQ(hi.x, std::max(aHi.x, bHi.x));

    // Normals follow the inverse transpose: a squash in x tilts a wall normal
    // toward x, and they stay unit length.
    D3DXMATRIX squash;
    D3DXMatrixScaling(&squash, 0.5f, 1, 1);
    D3DXMesh* one[1] = {a.get()};
    Ref<D3DXMesh> squashed;
    ASSERT_GE(D3DXConcatenateMeshes(one, 1, D3DXMESH_MANAGED, &squash, nullptr, nullptr, nullptr, squashed.out()), 0);
    PN* src = nullptr;
    PN* dst = nullptr;
    a->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&src));
    squashed->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&dst));
    int tilted = 0;
    for (DWORD i = 0; i < a->GetNumVertices(); ++i) {
        ASSERT_FLOAT_EQ(dst[i].x, src[i].x * 0.5f);
        ASSERT_NEAR(std::hypot(dst[i].nx, dst[i].ny, dst[i].nz), 1.0f, 1e-4);
        if (src[i].nz == 0 && std::fabs(src[i].nx) > 0.1f && std::fabs(src[i].ny) > 0.1f)
            tilted += std::fabs(dst[i].nx / dst[i].ny) > std::fabs(src[i].nx / src[i].ny);
    }
    EXPECT_GT(tilted, 0);
    a->UnlockVertexBuffer();
    squashed->UnlockVertexBuffer();

    // Mismatched formats and unsupported arguments are refused.
    Ref<D3DXMesh> other;
    ASSERT_GE(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, nullptr, other.out()), 0);
    D3DXMesh* mixed[2] = {a.get(), other.get()};
    EXPECT_LT(D3DXConcatenateMeshes(mixed, 2, 0, nullptr, nullptr, nullptr, nullptr, joined.out()), 0);
    EXPECT_FALSE(joined);
    EXPECT_LT(D3DXConcatenateMeshes(one, 0, 0, nullptr, nullptr, nullptr, nullptr, joined.out()), 0);
}

TEST(D3DXMeshes, BoundingBoxOfNothingIsTheOrigin)
{
    D3DXVECTOR3 lo(1, 1, 1), hi(1, 1, 1);
    EXPECT_GE(D3DXComputeBoundingBox(nullptr, 0, 12, &lo, &hi), 0);
    EXPECT_EQ(lo, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(hi, D3DXVECTOR3(0, 0, 0));
    const float points[] = {1, -2, 3, 0, 0, 0, -1, 5, 0.5f};
    EXPECT_GE(D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(points), 3, 12, &lo, &hi), 0);
    EXPECT_EQ(lo, D3DXVECTOR3(-1, -2, 0));
    EXPECT_EQ(hi, D3DXVECTOR3(1, 5, 3));
    EXPECT_LT(D3DXComputeBoundingBox(reinterpret_cast<const D3DXVECTOR3*>(points), 3, 4, &lo, &hi), 0);
}

TEST(D3DXMeshes, DrawSubsetDrawsOnlyItsFaces)
{
    Ref<Device9> device = test::MakeDevice(64, 64);
    ASSERT_TRUE(device);
    Ref<D3DXMesh> mesh = MakeText(device.get(), "I", 0.0f);
    ASSERT_TRUE(mesh);
    D3DXVECTOR3 lo, hi;
    BoxOf(mesh.get(), lo, hi);
    // Scale the I's box onto the middle of clip space.
    D3DXMATRIX world, t, s;
    D3DXMatrixTranslation(&t, -(lo.x + hi.x) / 2, -(lo.y + hi.y) / 2, 0.5f);
    D3DXMatrixScaling(&s, 1.6f / (hi.y - lo.y), 1.6f / (hi.y - lo.y), 1);
    world = t * s;
    device->SetTransform(D3DTS_WORLD, &world);
    auto draw = [&](DWORD subset) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        EXPECT_GE(mesh->DrawSubset(subset), 0);
        device->EndScene();
        return test::ReadBack(device.get());
    };
    auto pixels = draw(0);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_EQ(pixels[32 * 64 + 32] & 0xFFFFFF, 0xFFFFFFu); // the stem of the I, white (no lighting)
    EXPECT_EQ(pixels[32 * 64 + 4] & 0xFFFFFF, 0u);         // beside it
    pixels = draw(1); // no faces carry attribute 1
    EXPECT_EQ(pixels[32 * 64 + 32] & 0xFFFFFF, 0u);

    // Changed vertices are drawn after the change.
    PN* v = nullptr;
    ASSERT_GE(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)), 0);
    EXPECT_LT(mesh->DrawSubset(0), 0); // not while locked
    for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) v[i].x += (hi.x - lo.x) * 10;
    mesh->UnlockVertexBuffer();
    pixels = draw(0);
    EXPECT_EQ(pixels[32 * 64 + 32] & 0xFFFFFF, 0u);

    // Without a device a mesh cannot be drawn.
    Ref<D3DXMesh> detached = MakeText(nullptr, "I");
    EXPECT_LT(detached->DrawSubset(0), 0);
}
