#include "platform/d3d9/D3DXMath.h"

#include <gtest/gtest.h>

using namespace tvx::d3d9;

namespace {
void ExpectVec(const D3DXVECTOR3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}
} // namespace

// Row vectors: M1 x M2 applies M1 first; rotation by +90 degrees about z turns
// x into y (left-handed, counter-clockwise seen from -z).
TEST(D3DXMath, RowVectorOrderAndRotation)
{
    D3DXMATRIX s, r, t, m;
    D3DXMatrixScaling(&s, 2, 3, 1);
    D3DXMatrixRotationZ(&r, D3DX_PI / 2);
    D3DXMatrixTranslation(&t, 10, 20, 30);
    D3DXMatrixMultiply(&m, &s, &r);
    m *= t;
    const D3DXVECTOR3 p(1, 1, 1);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    // scale (2,3,1), rotate to (-3,2,1), translate.
    ExpectVec(out, 7, 22, 31);
    D3DXVECTOR3 n;
    D3DXVec3TransformNormal(&n, &p, &t);
    ExpectVec(n, 1, 1, 1);
    D3DXMATRIX rx;
    D3DXMatrixRotationX(&rx, D3DX_PI / 2);
    const D3DXVECTOR3 y(0, 1, 0);
    D3DXVec3TransformCoord(&out, &y, &rx);
    ExpectVec(out, 0, 0, 1);
}

TEST(D3DXMath, OrthoLHMapsDepthToZeroOne)
{
    D3DXMATRIX o;
    D3DXMatrixOrthoLH(&o, 2.0f, 1.0f, -1.0f, 1.0f);
    struct Case { D3DXVECTOR3 in, out; } cases[] = {
        {{1.0f, 0.5f, -1.0f}, {1, 1, 0}},
        {{-1.0f, -0.5f, 1.0f}, {-1, -1, 1}},
        {{0.0f, 0.0f, 0.0f}, {0, 0, 0.5f}},
    };
    for (const auto& c : cases) {
        D3DXVECTOR3 r;
        D3DXVec3TransformCoord(&r, &c.in, &o);
        ExpectVec(r, c.out.x, c.out.y, c.out.z);
    }
}

TEST(D3DXMath, InverseAndSingular)
{
    D3DXMATRIX r, t, m, inv, id;
    D3DXMatrixRotationZ(&r, 0.7f);
    D3DXMatrixTranslation(&t, 3, -4, 5);
    m = r * t;
    float det = 0;
    ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
    EXPECT_NEAR(det, 1.0f, 1e-5f);
    id = m * inv;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);

    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 1, 0);
    D3DXMATRIX keep = m;
    EXPECT_EQ(D3DXMatrixInverse(&keep, &det, &flat), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(keep, m); // the output is left alone on failure
}

// A shadow on the plane z = 0 from a point light needs the homogeneous divide.
TEST(D3DXMath, ShadowProjectsOntoPlane)
{
    D3DXPLANE plane;
    const D3DXVECTOR3 origin(0, 0, 0), normal(0, 0, 1);
    D3DXPlaneFromPointNormal(&plane, &origin, &normal);
    EXPECT_EQ(plane, D3DXPLANE(0, 0, 1, 0));

    const D3DXVECTOR4 light(0, 0, 10, 1);
    D3DXMATRIX s;
    D3DXMatrixShadow(&s, &light, &plane);
    const D3DXVECTOR3 p(1, 2, 5);
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &s);
    EXPECT_NE(h.w, 1.0f);
    D3DXVECTOR3 flat;
    D3DXVec3TransformCoord(&flat, &p, &s);
    // The ray from (0,0,10) through (1,2,5) meets z = 0 at (2,4,0).
    ExpectVec(flat, 2, 4, 0);

    // Directional light (w = 0) straight down: drops z.
    const D3DXVECTOR4 sun(0, 0, -1, 0);
    D3DXMatrixShadow(&s, &sun, &plane);
    D3DXVec3TransformCoord(&flat, &p, &s);
    ExpectVec(flat, 1, 2, 0);
}

TEST(D3DXMath, VectorHelpers)
{
    const D3DXVECTOR3 a(1, 0, 0), b(0, 1, 0);
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    ExpectVec(c, 0, 0, 1);
    EXPECT_FLOAT_EQ(D3DXVec3Dot(&a, &b), 0.0f);
    const D3DXVECTOR3 v(3, 4, 0);
    EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 5.0f);
    D3DXVec3Normalize(&c, &v);
    ExpectVec(c, 0.6f, 0.8f, 0);
    EXPECT_EQ(D3DCOLOR_ARGB(0x12, 0x34, 0x56, 0x78), 0x12345678u);
    EXPECT_EQ(static_cast<D3DCOLOR>(D3DXCOLOR(0xFFCBDCF9u)), 0xFFCBDCF9u);
}
