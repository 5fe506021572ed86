#pragma once
// The fixed-function pipeline of the device as generated GLSL programs, and
// the GL objects a device shares between draws. Internal to the rendering API.

#include <array>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/GlInternal.h"

namespace tvx::d3d9::detail {

// The vertex layout of a flexible vertex format.
struct VertexLayout {
    UINT stride = 0;
    int positionSize = 0; // 3 (XYZ) or 4 (XYZRHW)
    bool rhw = false;
    int normal = -1, diffuse = -1, specular = -1;
    int texCount = 0;
    int tex[8] = {};
    int texSize[8] = {};
};
VertexLayout LayoutOf(DWORD fvf);
UINT FvfVertexSize(DWORD fvf);

struct Program {
    GLuint id = 0;
    GLint wvp = -1, wv = -1, normalMat = -1, texMat = -1, tfactor = -1, alphaRef = -1, viewport = -1;
    GLint matDiffuse = -1, matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1, ambient = -1;
    GLint lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightDir = -1, lightPos = -1, lightAtt = -1;
    GLint stageConst = -1;
    int lightCount = 0;
    int lightIndex[kMaxLights] = {};
    unsigned usedStages = 0; // bit per stage that samples its texture
};

class Pipeline {
public:
    explicit Pipeline(bool clipControl);
    ~Pipeline();
    // The program for the state; null when it cannot be built.
    const Program* ProgramFor(const DeviceState& state, DWORD fvf);
    GLuint SamplerFor(const DWORD* samp);
    GLuint WhiteTexture() const { return white_; }
    GLuint Vao() const { return vao_; }
    GLuint StreamBuffer() const { return stream_; }
    GLuint StreamIndexBuffer() const { return streamIndex_; }
    // Helper for blits and presents: a program that copies a texture.
    std::string lastError;

private:
    std::string KeyOf(const DeviceState& state, DWORD fvf, Program& info) const;
    bool Build(const DeviceState& state, DWORD fvf, Program& program);

    bool clipControl_;
    std::unordered_map<std::string, Program> programs_;
    std::map<std::array<DWORD, 8>, GLuint> samplers_;
    GLuint white_ = 0, vao_ = 0, stream_ = 0, streamIndex_ = 0;
};

} // namespace tvx::d3d9::detail
