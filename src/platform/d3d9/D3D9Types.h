/*
 * Gives callers and the rendering classes one shared vocabulary: scalar aliases, result codes,
 * plain structures and the constants that say how to draw. Callers fill structures such as
 * D3DPRESENT_PARAMETERS or D3DLIGHT9 and pass them to device methods, which answer with an
 * HRESULT. State enumerations do double duty, since their values index the arrays of DeviceState,
 * whose sizes are the matching _COUNT constants. The API's classes are only declared here, so
 * pointers to them work without their headers.
 */
#pragma once
// Types, constants and class names of our Direct3D-9-shaped rendering API.
//
// The names and numeric values follow Direct3D 9 so that drawing code reads as
// it always has; the objects are plain C++ classes (no COM) with an intrusive
// reference count (AddRef/Release) implemented on OpenGL through EGL.
// Results are HRESULT-like: zero or above is success, below zero failure.

#include <cstdint>

// Declared in the global namespace on purpose: inside tvx::d3d9 it would name a different class
// and HWND would not accept Qt's widgets.
class QWidget;

namespace tvx::d3d9 {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using FLOAT = float;
using HRESULT = int32_t;
// A window: any widget; a widget that implements PresentTarget (D3D9Window.h)
// shows what a swap chain presents into it.
using HWND = QWidget*;

// S_FALSE is 1 and so passes here; code that must tell it from S_OK has to compare the value
// itself.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT D3D_OK = 0;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
// The literal needs the top bit, which makes the signed result negative (0x80004005 becomes
// -2147467259) and lets FAILED recognise it. New error codes need that bit too.
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = static_cast<HRESULT>(0x88760818u);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
// In Direct3D a lost device cannot be reset yet, while D3DERR_DEVICENOTRESET says that Reset may
// now be tried.
inline constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
inline constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
inline constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);
inline constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// The version word callers pass to Direct3DCreate9 (SDK 32, debug bit set).
inline constexpr UINT D3D_SDK_VERSION = 32;

using D3DCOLOR = uint32_t;
// Packs alpha into the top byte and blue into the lowest: (0x80, 0xFF, 0x40, 0) gives 0x80FF4000.
// Each argument is masked first, so 256 becomes 0 instead of spilling into the neighbouring
// channel.
constexpr D3DCOLOR D3DCOLOR_ARGB(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}
// Only the argument order differs; the packed value still has alpha on top.
constexpr D3DCOLOR D3DCOLOR_RGBA(unsigned r, unsigned g, unsigned b, unsigned a)
{
    return D3DCOLOR_ARGB(a, r, g, b);
}
constexpr D3DCOLOR D3DCOLOR_XRGB(unsigned r, unsigned g, unsigned b) { return D3DCOLOR_ARGB(0xFF, r, g, b); }
// Scales 0..1 to 0..255 and truncates, so 0.5 gives 127. Components must already lie in 0..1, as
// nothing clamps them: 2.0 becomes 510, of which the byte mask keeps 254.
constexpr D3DCOLOR D3DCOLOR_COLORVALUE(float r, float g, float b, float a)
{
    return D3DCOLOR_RGBA(static_cast<unsigned>(r * 255.0f), static_cast<unsigned>(g * 255.0f),
                         static_cast<unsigned>(b * 255.0f), static_cast<unsigned>(a * 255.0f));
}

struct D3DCOLORVALUE {
    float r = 0, g = 0, b = 0, a = 0;
};

struct D3DVECTOR {
    float x = 0, y = 0, z = 0;
};

// Right and bottom are exclusive as in Win32: {0, 0, 4, 2} covers four columns and two rows, and
// the default is empty.
struct RECT {
    INT left = 0, top = 0, right = 0, bottom = 0;
};

// Holds corners like RECT but is a separate type, which Device9::Clear takes; the two do not
// convert implicitly.
struct D3DRECT {
    INT x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct POINT {
    INT x = 0, y = 0;
};

// Names list channels from the highest bit down, so A8R8G8B8 lies in little-endian memory as B, G,
// R, A and A8B8G8R8 as R, G, B, A. The values follow no useful order, so test for equality and not
// for ranges.
enum D3DFORMAT : UINT {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    // Two bytes per pixel, with red in the top five bits (pure red is 0xF800) and one more bit for
    // green than for the others.
    D3DFMT_R5G6B5 = 23,
    D3DFMT_A8 = 28,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_L8 = 50,
    D3DFMT_D16 = 80,
    // The only one of the three depth formats here with stencil bits, which the D3DRS_STENCIL
    // states need.
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_VERTEXDATA = 100,
};

enum D3DPOOL : UINT {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

enum D3DRESOURCETYPE : UINT {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
inline constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
inline constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x400;

// Bits to be combined with OR. In Direct3D, DISCARD gives up the old contents, and NOOVERWRITE
// promises to leave alone data that earlier draws may still use.
inline constexpr DWORD D3DLOCK_READONLY = 0x10;
inline constexpr DWORD D3DLOCK_DISCARD = 0x2000;
inline constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
inline constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;

enum D3DDEVTYPE : UINT {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
    D3DDEVTYPE_SW = 3,
    D3DDEVTYPE_NULLREF = 4,
};

inline constexpr UINT D3DADAPTER_DEFAULT = 0;

// Single bits ORed into the behavior flags of CreateDevice. The software, hardware and mixed
// vertex processing bits are alternatives, of which Direct3D expects one.
inline constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x02;
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x04;
inline constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
// Ours: a software device draws on a rasterizer of its own where the driver
// can give one, so devices drawing on several threads at once do not queue
// on one (no effect on hardware devices).
inline constexpr DWORD D3DCREATE_SEPARATE_RASTERIZER = 0x00100000;

enum D3DSWAPEFFECT : UINT {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

enum D3DMULTISAMPLE_TYPE : UINT {
    D3DMULTISAMPLE_NONE = 0,
};

inline constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
inline constexpr DWORD D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL = 0x2;
inline constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
inline constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
// The top bit is set, so keep it in an unsigned type. The interval is a code and not a frame
// count, and zero means the default, not immediate.
inline constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

enum D3DBACKBUFFER_TYPE : UINT {
    D3DBACKBUFFER_TYPE_MONO = 0,
};

struct D3DPRESENT_PARAMETERS {
    // In Direct3D, zero for width or height of a windowed chain asks for the size of the window's
    // client area.
    UINT BackBufferWidth = 0;
    UINT BackBufferHeight = 0;
    D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
    UINT BackBufferCount = 0;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    D3DSWAPEFFECT SwapEffect = D3DSWAPEFFECT_DISCARD;
    HWND hDeviceWindow = nullptr;
    BOOL Windowed = 1;
    BOOL EnableAutoDepthStencil = 0;
    // Has a meaning only when EnableAutoDepthStencil is nonzero.
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    DWORD Flags = 0;
    UINT FullScreen_RefreshRateInHz = 0;
    UINT PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct D3DDISPLAYMODE {
    UINT Width = 0;
    UINT Height = 0;
    UINT RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};

struct D3DADAPTER_IDENTIFIER9 {
    // The length includes the terminator, leaving 511 characters here and 31 in DeviceName. Zero
    // filling makes an unfilled name an empty string.
    char Driver[512] = {};
    char Description[512] = {};
    char DeviceName[32] = {};
};

// The capabilities our callers read; the rest of Direct3D's structure is
// reported where it has a meaning here.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
    UINT AdapterOrdinal = 0;
    // The limits start at zero, so a structure nobody filled claims no capability.
    DWORD MaxTextureWidth = 0;
    DWORD MaxTextureHeight = 0;
    DWORD MaxTextureAspectRatio = 0;
    DWORD MaxTextureBlendStages = 0;
    DWORD MaxSimultaneousTextures = 0;
    DWORD MaxActiveLights = 0;
    DWORD MaxPrimitiveCount = 0;
    DWORD MaxStreams = 0;
    DWORD NumSimultaneousRTs = 0;
};

// Also describes one level of a texture (Texture9::GetLevelDesc); the size is then that level's,
// so level 1 of a 256 x 128 texture is 128 x 64.
struct D3DSURFACE_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_SURFACE;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    UINT Width = 0;
    UINT Height = 0;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format = D3DFMT_VERTEXDATA;
    D3DRESOURCETYPE Type = D3DRTYPE_VERTEXBUFFER;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    // In bytes, not vertices: 100 vertices of 24 bytes need 2400.
    UINT Size = 0;
    DWORD FVF = 0;
};

struct D3DLOCKED_RECT {
    // Bytes from one row to the next, which may exceed the bytes of the pixels in a row. Row y
    // starts y * Pitch bytes after pBits, so step by this and not by the width.
    INT Pitch = 0;
    void* pBits = nullptr;
};

struct D3DVIEWPORT9 {
    DWORD X = 0, Y = 0, Width = 0, Height = 0;
    // Depth z in 0..1 is mapped to MinZ + z * (MaxZ - MinZ): with 0.2 and 0.6, a z of 0.5 lands at
    // 0.4.
    float MinZ = 0.0f, MaxZ = 1.0f;
};

// Each value indexes DeviceState::rs, so an added state must stay below D3DRS_COUNT.
enum D3DRENDERSTATETYPE : UINT {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    // ANDed with both the reference and the stored value before they are compared: reference 0x13
    // with mask 0x0F compares as 0x03. D3DRS_STENCILWRITEMASK limits writes instead.
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    // A D3DCOLOR, read by stages through D3DTA_TFACTOR and, for its alpha, by
    // D3DTOP_BLENDFACTORALPHA.
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_WRAP0 = 128,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_MULTISAMPLEANTIALIAS = 161,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_ANTIALIASEDLINEENABLE = 176,
    // While this is off, alpha is blended with the same factors and operation as colour, and the
    // three states below have no effect.
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};
// An array size and not the number of states named above, whose highest value is 209.
inline constexpr UINT D3DRS_COUNT = 256;

enum D3DZBUFFERTYPE : DWORD { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum D3DFILLMODE : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : DWORD { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3 };
// Names the winding that is discarded, not the one that is kept.
enum D3DCULL : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };

// The new value stands on the left: LESS passes when the incoming depth is below the stored one,
// and for stencil when the reference is. The order is that of GL_NEVER to GL_ALWAYS, counted from
// 1 instead of 0x0200, so 3 matches GL_EQUAL (0x0202).
enum D3DCMPFUNC : DWORD {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};

enum D3DSTENCILOP : DWORD {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO = 2,
    D3DSTENCILOP_REPLACE = 3,
    // Stops at the maximum: 255 stays 255, whereas D3DSTENCILOP_INCR wraps to 0. OpenGL names
    // these the other way round: GL_INCR saturates and GL_INCR_WRAP wraps.
    D3DSTENCILOP_INCRSAT = 4,
    D3DSTENCILOP_DECRSAT = 5,
    D3DSTENCILOP_INVERT = 6,
    D3DSTENCILOP_INCR = 7,
    D3DSTENCILOP_DECR = 8,
};

enum D3DBLEND : DWORD {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    // The colour factor is min(source alpha, 1 - destination alpha), so 0.8 over 0.5 gives 0.5;
    // the alpha factor is 1.
    D3DBLEND_SRCALPHASAT = 11,
    D3DBLEND_BLENDFACTOR = 14,
    D3DBLEND_INVBLENDFACTOR = 15,
};

enum D3DBLENDOP : DWORD {
    D3DBLENDOP_ADD = 1,
    // Source minus destination; REVSUBTRACT swaps the two. MIN and MAX compare the colours without
    // applying blend factors.
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};

enum D3DMATERIALCOLORSOURCE : DWORD {
    D3DMCS_MATERIAL = 0,
    // The vertex's diffuse colour; COLOR2 is its specular colour.
    D3DMCS_COLOR1 = 1,
    D3DMCS_COLOR2 = 2,
};

// Red is the lowest bit here, unlike in D3DCOLOR, where blue is lowest. All four together make 15.
inline constexpr DWORD D3DCOLORWRITEENABLE_RED = 1;
inline constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 2;
inline constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 4;
inline constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 8;

// Each value is the second index into DeviceState::tss, after the stage.
enum D3DTEXTURESTAGESTATETYPE : UINT {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    D3DTSS_COLORARG0 = 26,
    D3DTSS_ALPHAARG0 = 27,
    D3DTSS_RESULTARG = 28,
    D3DTSS_CONSTANT = 32,
};
// One above the highest state, D3DTSS_CONSTANT (32), so that it still fits the array.
inline constexpr UINT D3DTSS_COUNT = 33;

enum D3DTEXTUREOP : DWORD {
    // As a colour operation it ends the cascade: this stage and those after it contribute nothing.
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    // Adds and subtracts 0.5, so an argument of 0.5 is neutral: 0.75 and 0.5 give 0.75.
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
    // Sum minus product, which never exceeds 1 for arguments in 0..1: 0.5 and 0.5 give 0.75.
    D3DTOP_ADDSMOOTH = 11,
    D3DTOP_BLENDDIFFUSEALPHA = 12,
    D3DTOP_BLENDTEXTUREALPHA = 13,
    D3DTOP_BLENDFACTORALPHA = 14,
    D3DTOP_BLENDCURRENTALPHA = 16,
    D3DTOP_DOTPRODUCT3 = 24,
    D3DTOP_MULTIPLYADD = 25,
    // Argument 0 is the weight of argument 1 against argument 2: weight 0.25 between 1 and 0 gives
    // 0.25. MULTIPLYADD also uses argument 0, as the term added to the product.
    D3DTOP_LERP = 26,
};

// Texture arguments.
inline constexpr DWORD D3DTA_SELECTMASK = 0x0F;
inline constexpr DWORD D3DTA_DIFFUSE = 0x00;
inline constexpr DWORD D3DTA_CURRENT = 0x01;
inline constexpr DWORD D3DTA_TEXTURE = 0x02;
inline constexpr DWORD D3DTA_TFACTOR = 0x03;
inline constexpr DWORD D3DTA_SPECULAR = 0x04;
inline constexpr DWORD D3DTA_TEMP = 0x05;
inline constexpr DWORD D3DTA_CONSTANT = 0x06;
// A modifier ORed onto a source: D3DTA_TEXTURE with it is 0x12, and masking with D3DTA_SELECTMASK
// gives back 0x02. Compare sources only after masking.
inline constexpr DWORD D3DTA_COMPLEMENT = 0x10;
inline constexpr DWORD D3DTA_ALPHAREPLICATE = 0x20;

enum D3DTEXTURETRANSFORMFLAGS : DWORD {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    // A flag added to a count, so COUNT3 with it is 259; the last counted coordinate then divides
    // the others.
    D3DTTFF_PROJECTED = 256,
};

enum D3DSAMPLERSTATETYPE : UINT {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    // Holds the bits of a float, not an integer: a bias of 1.0 is stored as 0x3F800000.
    D3DSAMP_MIPMAPLODBIAS = 8,
    // The largest level that may be used, counted from 0 as the biggest: 2 skips the two biggest
    // levels.
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
};
// Leaves room above the highest value named here (10); an index into DeviceState::samp must be
// below 14.
inline constexpr UINT D3DSAMP_COUNT = 14;

enum D3DTEXTUREADDRESS : DWORD {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
    D3DTADDRESS_MIRRORONCE = 5,
};

enum D3DTEXTUREFILTERTYPE : DWORD {
    // For the mip filter this turns mipmapping off.
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

enum D3DTRANSFORMSTATETYPE : UINT {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    // The texture matrices are consecutive, so stage n is 16 + n and n is recovered by subtracting
    // D3DTS_TEXTURE0.
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1 = 17,
    D3DTS_TEXTURE2 = 18,
    D3DTS_TEXTURE3 = 19,
    D3DTS_TEXTURE4 = 20,
    D3DTS_TEXTURE5 = 21,
    D3DTS_TEXTURE6 = 22,
    D3DTS_TEXTURE7 = 23,
    D3DTS_WORLD = 256,
};
// Index 0 equals D3DTS_WORLD. Results for other indexes have no enumerator but are valid values,
// because the enumeration has a fixed underlying type.
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLDMATRIX(UINT index)
{
    return static_cast<D3DTRANSFORMSTATETYPE>(256 + index);
}

inline constexpr DWORD D3DCLEAR_TARGET = 0x1;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Draw calls count primitives, not vertices: for n of them a line list needs 2n vertices, a line
// strip n + 1, a triangle list 3n, and a triangle strip or fan n + 2.
enum D3DPRIMITIVETYPE : UINT {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// Flexible vertex format bits.
inline constexpr DWORD D3DFVF_XYZ = 0x002;
// Position already in screen space, with the reciprocal of w as fourth float; it bypasses the
// transforms and lighting.
inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
// The position is a field of several bits: mask first and compare the result with D3DFVF_XYZ or
// D3DFVF_XYZRHW.
inline constexpr DWORD D3DFVF_POSITION_MASK = 0x400E;
// Elements follow in a fixed order: position, normal, point size, diffuse, specular, texture
// coordinates. XYZ, NORMAL and TEX1 take 12 + 12 + 8 = 32 bytes with two-float coordinates.
inline constexpr DWORD D3DFVF_NORMAL = 0x010;
inline constexpr DWORD D3DFVF_PSIZE = 0x020;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x040;
inline constexpr DWORD D3DFVF_SPECULAR = 0x080;
// Holds a number, not flags: D3DFVF_TEX2 shifted down gives 2, but TEX1 ORed with TEX2 would read
// as 3 sets.
inline constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
inline constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
inline constexpr DWORD D3DFVF_TEX0 = 0x000;
inline constexpr DWORD D3DFVF_TEX1 = 0x100;
inline constexpr DWORD D3DFVF_TEX2 = 0x200;

enum D3DLIGHTTYPE : UINT {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

struct D3DLIGHT9 {
    D3DLIGHTTYPE Type = D3DLIGHT_DIRECTIONAL;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    float Range = 0;
    float Falloff = 0;
    // Point and spot lights are scaled by 1 / (A0 + A1 * d + A2 * d * d) at distance d, so one of
    // the three must be set: 1, 0 and 0.25 give 0.5 at distance 2.
    float Attenuation0 = 0;
    float Attenuation1 = 0;
    float Attenuation2 = 0;
    // Full angle of the inner cone in radians; Phi is that of the outer cone and must not be
    // smaller.
    float Theta = 0;
    float Phi = 0;
};

struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    // Exponent of the specular highlight: higher values make it smaller and sharper.
    float Power = 0;
};

enum D3DSTATEBLOCKTYPE : UINT {
    D3DSBT_ALL = 1,
    D3DSBT_PIXELSTATE = 2,
    D3DSBT_VERTEXSTATE = 3,
};

// D3DX file formats, filters and the "default" value.
enum D3DXIMAGE_FILEFORMAT : UINT {
    // Zero is a real format, so a zeroed variable means BMP and not "unset".
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
};
inline constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFFu;
// The filters are numbers, not bits: LINEAR (3) equals NONE | POINT, so compare for equality.
inline constexpr DWORD D3DX_FILTER_NONE = 1;
inline constexpr DWORD D3DX_FILTER_POINT = 2;
inline constexpr DWORD D3DX_FILTER_LINEAR = 3;
inline constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
inline constexpr DWORD D3DX_FILTER_BOX = 5;

// Combines the vertex buffer bit 0x10 and the index buffer bit 0x100, putting both in one pool;
// the managed value does so with 0x20 and 0x200.
inline constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
inline constexpr DWORD D3DXMESH_MANAGED = 0x220;

// The objects of the API (RefCounted.h gives their reference counting).
class Direct3D9;
// Incomplete types here: pointers can be passed around, but calling a method needs the header that
// defines the class.
class Device9;
class SwapChain9;
class Surface9;
class Texture9;
class VertexBuffer9;
class IndexBuffer9;
class StateBlock9;
class D3DXBuffer;
class D3DXMesh;
class D3DXLine;
class D3DXFont;
class D3DXSprite;
class D3DXRenderToSurface;

// The Direct3D interface names, for code that reads as it always has.
using IDirect3D9 = Direct3D9;
using IDirect3DDevice9 = Device9;
using IDirect3DSwapChain9 = SwapChain9;
using IDirect3DSurface9 = Surface9;
using IDirect3DTexture9 = Texture9;
using IDirect3DVertexBuffer9 = VertexBuffer9;
using IDirect3DIndexBuffer9 = IndexBuffer9;
using IDirect3DStateBlock9 = StateBlock9;
using ID3DXBuffer = D3DXBuffer;
using ID3DXMesh = D3DXMesh;
using ID3DXLine = D3DXLine;
using ID3DXFont = D3DXFont;
using ID3DXSprite = D3DXSprite;
using ID3DXRenderToSurface = D3DXRenderToSurface;

using LPDIRECT3D9 = Direct3D9*;
using LPDIRECT3DDEVICE9 = Device9*;
using LPDIRECT3DSWAPCHAIN9 = SwapChain9*;
using LPDIRECT3DSURFACE9 = Surface9*;
using LPDIRECT3DTEXTURE9 = Texture9*;
using LPDIRECT3DVERTEXBUFFER9 = VertexBuffer9*;
using LPDIRECT3DSTATEBLOCK9 = StateBlock9*;
using LPD3DXBUFFER = D3DXBuffer*;
using LPD3DXMESH = D3DXMesh*;
using LPD3DXLINE = D3DXLine*;
using LPD3DXFONT = D3DXFont*;
using LPD3DXSPRITE = D3DXSprite*;
using LPD3DXRENDERTOSURFACE = D3DXRenderToSurface*;

} // namespace tvx::d3d9
