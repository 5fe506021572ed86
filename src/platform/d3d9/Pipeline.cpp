#include "platform/d3d9/Pipeline.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace tvx::d3d9::detail {

VertexLayout LayoutOf(DWORD fvf)
{
    VertexLayout l;
    UINT off = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: l.positionSize = 3; off = 12; break;
    case D3DFVF_XYZRHW: l.positionSize = 4; l.rhw = true; off = 16; break;
    default: l.positionSize = 0; break;
    }
    if (fvf & D3DFVF_NORMAL) { l.normal = static_cast<int>(off); off += 12; }
    if (fvf & D3DFVF_PSIZE) off += 4;
    if (fvf & D3DFVF_DIFFUSE) { l.diffuse = static_cast<int>(off); off += 4; }
    if (fvf & D3DFVF_SPECULAR) { l.specular = static_cast<int>(off); off += 4; }
    l.texCount = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (l.texCount > 8) l.texCount = 8;
    for (int i = 0; i < l.texCount; ++i) {
        static const int sizes[4] = {2, 3, 4, 1};
        l.texSize[i] = sizes[(fvf >> (16 + 2 * i)) & 3];
        l.tex[i] = static_cast<int>(off);
        off += 4 * l.texSize[i];
    }
    l.stride = off;
    return l;
}

UINT FvfVertexSize(DWORD fvf) { return LayoutOf(fvf).stride; }

namespace {

int ActiveStages(const DeviceState& s)
{
    int n = 0;
    while (n < static_cast<int>(kMaxStages) && s.tss[n][D3DTSS_COLOROP] != D3DTOP_DISABLE) ++n;
    return n;
}

bool StageSamples(const DeviceState& s, int i)
{
    const DWORD* t = s.tss[i];
    auto sel = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    if (t[D3DTSS_COLOROP] == D3DTOP_BLENDTEXTUREALPHA || t[D3DTSS_ALPHAOP] == D3DTOP_BLENDTEXTUREALPHA) return true;
    if (sel(t[D3DTSS_COLORARG1]) || sel(t[D3DTSS_COLORARG2]) || sel(t[D3DTSS_COLORARG0])) return true;
    if (t[D3DTSS_ALPHAOP] != D3DTOP_DISABLE &&
        (sel(t[D3DTSS_ALPHAARG1]) || sel(t[D3DTSS_ALPHAARG2]) || sel(t[D3DTSS_ALPHAARG0])))
        return true;
    return false;
}

std::string Arg(DWORD a, int stage, bool alpha)
{
    std::string base;
    switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "diffuse"; break;
    case D3DTA_CURRENT: base = stage == 0 ? "diffuse" : "cur"; break;
    case D3DTA_TEXTURE: base = "tex" + std::to_string(stage); break;
    case D3DTA_TFACTOR: base = "uTFactor"; break;
    case D3DTA_SPECULAR: base = "specular"; break;
    case D3DTA_TEMP: base = "temp"; break;
    case D3DTA_CONSTANT: base = "uStageConst[" + std::to_string(stage) + "]"; break;
    default: base = "diffuse"; break;
    }
    if (a & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
    if (a & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
    return base + (alpha ? ".a" : ".rgb");
}

std::string Op(DWORD op, const std::string& a0, const std::string& a1, const std::string& a2, int stage,
               bool alpha)
{
    const std::string sw = alpha ? ".a" : ".rgb";
    const std::string t = alpha ? "float" : "vec3";
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - " + t + "(0.5)";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - " + t + "(0.5))";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex" + std::to_string(stage) + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", uTFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", " + (stage == 0 ? "diffuse" : "cur") + ".a)";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return a0 + " * " + a1 + " + (" + t + "(1.0) - " + a0 + ") * " + a2;
    case D3DTOP_DOTPRODUCT3: {
        const std::string a = alpha ? a1 : a1, b = a2;
        if (alpha) return "4.0 * (" + a + " - 0.5) * (" + b + " - 0.5)";
        return "vec3(4.0 * dot(" + a + " - vec3(0.5), " + b + " - vec3(0.5)))";
    }
    default: return a1;
    }
    (void)sw;
}

const char* CompareExpr(DWORD func)
{
    switch (func) {
    case D3DCMP_NEVER: return "false";
    case D3DCMP_LESS: return "a8 < uAlphaRef";
    case D3DCMP_EQUAL: return "a8 == uAlphaRef";
    case D3DCMP_LESSEQUAL: return "a8 <= uAlphaRef";
    case D3DCMP_GREATER: return "a8 > uAlphaRef";
    case D3DCMP_NOTEQUAL: return "a8 != uAlphaRef";
    case D3DCMP_GREATEREQUAL: return "a8 >= uAlphaRef";
    default: return "true";
    }
}

GLuint Compile(GLenum type, const std::string& src, std::string& error)
{
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        error = log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

} // namespace

Pipeline::Pipeline(bool clipControl) : clipControl_(clipControl)
{
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &stream_);
    glGenBuffers(1, &streamIndex_);
    glGenTextures(1, &white_);
    glBindTexture(GL_TEXTURE_2D, white_);
    const uint8_t px[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

Pipeline::~Pipeline()
{
    for (auto& [key, p] : programs_)
        if (p.id) glDeleteProgram(p.id);
    for (auto& [key, s] : samplers_) glDeleteSamplers(1, &s);
    glDeleteVertexArrays(1, &vao_);
    glDeleteBuffers(1, &stream_);
    glDeleteBuffers(1, &streamIndex_);
    glDeleteTextures(1, &white_);
}

std::string Pipeline::KeyOf(const DeviceState& s, DWORD fvf, Program& info) const
{
    std::string key;
    auto put = [&key](DWORD v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(fvf);
    const bool lighting = s.rs[D3DRS_LIGHTING] && !(fvf & D3DFVF_XYZRHW);
    put(lighting);
    if (lighting) {
        put(s.rs[D3DRS_SPECULARENABLE]);
        put(s.rs[D3DRS_LOCALVIEWER]);
        put(s.rs[D3DRS_COLORVERTEX]);
        put(s.rs[D3DRS_DIFFUSEMATERIALSOURCE]);
        put(s.rs[D3DRS_SPECULARMATERIALSOURCE]);
        put(s.rs[D3DRS_AMBIENTMATERIALSOURCE]);
        put(s.rs[D3DRS_EMISSIVEMATERIALSOURCE]);
        info.lightCount = 0;
        for (UINT i = 0; i < kMaxLights; ++i)
            if (s.lightEnabled[i]) {
                info.lightIndex[info.lightCount++] = static_cast<int>(i);
                put(s.lights[i].Type);
            }
        put(0xFFFFFFFFu);
    } else {
        info.lightCount = 0;
    }
    put(s.rs[D3DRS_SPECULARENABLE]);
    put(s.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT);
    put(s.rs[D3DRS_ALPHATESTENABLE] ? s.rs[D3DRS_ALPHAFUNC] : 0);
    const int stages = ActiveStages(s);
    info.usedStages = 0;
    for (int i = 0; i < stages; ++i) {
        const DWORD* t = s.tss[i];
        for (auto k : {D3DTSS_COLOROP, D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP,
                       D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_RESULTARG})
            put(t[k]);
        if (StageSamples(s, i)) {
            info.usedStages |= 1u << i;
            put(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
            put(t[D3DTSS_TEXTURETRANSFORMFLAGS]);
        }
    }
    put(static_cast<DWORD>(stages));
    return key;
}

const Program* Pipeline::ProgramFor(const DeviceState& state, DWORD fvf)
{
    Program info;
    std::string key = KeyOf(state, fvf, info);
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second.id ? &it->second : nullptr;
    Program& p = programs_[key];
    p = info;
    if (!Build(state, fvf, p)) {
        std::fprintf(stderr, "d3d9: fixed-function program failed: %s\n", lastError.c_str());
        p.id = 0;
        return nullptr;
    }
    return &p;
}

bool Pipeline::Build(const DeviceState& s, DWORD fvf, Program& p)
{
    const VertexLayout l = LayoutOf(fvf);
    const bool lighting = s.rs[D3DRS_LIGHTING] && !l.rhw;
    const bool specularOn = s.rs[D3DRS_SPECULARENABLE] != 0;
    const bool flat = s.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    const int stages = ActiveStages(s);
    const std::string interp = flat ? "flat " : "";

    std::ostringstream vs;
    vs << "#version 330 core\n"
          "layout(location = 0) in vec4 aPos;\n"
          "layout(location = 1) in vec3 aNormal;\n"
          "layout(location = 2) in vec4 aDiffuse;\n"
          "layout(location = 3) in vec4 aSpecular;\n";
    for (int i = 0; i < l.texCount; ++i) vs << "layout(location = " << 4 + i << ") in vec4 aTex" << i << ";\n";
    vs << "uniform mat4 uWVP;\nuniform mat4 uWV;\nuniform mat3 uNormalMat;\nuniform mat4 uTexMat[8];\n"
          "uniform vec4 uViewport;\n"
          "uniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive;\nuniform float uMatPower;\n"
          "uniform vec4 uAmbient;\n"
          "uniform vec4 uLightDiffuse[8], uLightSpecular[8], uLightAmbient[8], uLightAtt[8];\n"
          "uniform vec3 uLightDir[8], uLightPos[8];\n";
    vs << interp << "out vec4 vDiffuse;\n" << interp << "out vec4 vSpecular;\n";
    for (int i = 0; i < stages; ++i)
        if (p.usedStages & (1u << i)) vs << "out vec4 vTex" << i << ";\n";
    vs << "void main() {\n";
    if (l.rhw) {
        vs << "  float w = aPos.w != 0.0 ? 1.0 / aPos.w : 1.0;\n"
              "  vec2 ndc = vec2((aPos.x - uViewport.x) / uViewport.z * 2.0 - 1.0,\n"
              "                  1.0 - (aPos.y - uViewport.y) / uViewport.w * 2.0);\n"
              "  gl_Position = vec4(ndc * w, aPos.z * w, w);\n";
    } else {
        vs << "  gl_Position = uWVP * vec4(aPos.xyz, 1.0);\n";
    }
    vs << "  vec4 inDiffuse = " << (l.diffuse >= 0 ? "aDiffuse" : "vec4(1.0)") << ";\n";
    vs << "  vec4 inSpecular = " << (l.specular >= 0 ? "aSpecular" : "vec4(0.0)") << ";\n";
    if (lighting) {
        auto source = [&](DWORD src, const char* material) -> std::string {
            if (!s.rs[D3DRS_COLORVERTEX]) return material;
            if (src == D3DMCS_COLOR1 && l.diffuse >= 0) return "aDiffuse";
            if (src == D3DMCS_COLOR2 && l.specular >= 0) return "aSpecular";
            return material;
        };
        vs << "  vec4 md = " << source(s.rs[D3DRS_DIFFUSEMATERIALSOURCE], "uMatDiffuse") << ";\n"
           << "  vec4 ma = " << source(s.rs[D3DRS_AMBIENTMATERIALSOURCE], "uMatAmbient") << ";\n"
           << "  vec4 ms = " << source(s.rs[D3DRS_SPECULARMATERIALSOURCE], "uMatSpecular") << ";\n"
           << "  vec4 me = " << source(s.rs[D3DRS_EMISSIVEMATERIALSOURCE], "uMatEmissive") << ";\n";
        if (l.normal >= 0)
            vs << "  vec3 n = uNormalMat * aNormal;\n"
                  "  float nl = length(n);\n"
                  "  vec3 N = nl > 0.0 ? n / nl : vec3(0.0);\n";
        else
            vs << "  vec3 N = vec3(0.0);\n";
        vs << "  vec3 P = (uWV * vec4(aPos.xyz, 1.0)).xyz;\n"
              "  vec3 amb = uAmbient.rgb, dif = vec3(0.0), spc = vec3(0.0);\n";
        for (int k = 0; k < p.lightCount; ++k) {
            const int li = p.lightIndex[k];
            const std::string K = std::to_string(k);
            vs << "  {\n";
            if (s.lights[li].Type == D3DLIGHT_DIRECTIONAL) {
                vs << "    vec3 L = -uLightDir[" << K << "];\n    float att = 1.0;\n";
            } else {
                vs << "    vec3 d = uLightPos[" << K << "] - P;\n    float dist = length(d);\n"
                   << "    vec3 L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, -1.0);\n"
                   << "    vec4 A = uLightAtt[" << K << "];\n"
                   << "    float den = A.y + A.z * dist + A.w * dist * dist;\n"
                   << "    float att = dist > A.x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n";
            }
            vs << "    amb += uLightAmbient[" << K << "].rgb * att;\n"
               << "    float ndl = max(dot(N, L), 0.0);\n"
               << "    dif += uLightDiffuse[" << K << "].rgb * ndl * att;\n";
            if (specularOn) {
                vs << "    if (ndl > 0.0) {\n"
                   << "      vec3 V = " << (s.rs[D3DRS_LOCALVIEWER] ? "normalize(-P)" : "vec3(0.0, 0.0, -1.0)")
                   << ";\n"
                   << "      vec3 H = normalize(L + V);\n"
                   << "      spc += uLightSpecular[" << K << "].rgb * pow(max(dot(N, H), 0.0), uMatPower) * att;\n"
                   << "    }\n";
            }
            vs << "  }\n";
        }
        vs << "  vDiffuse = vec4(clamp(me.rgb + ma.rgb * amb + md.rgb * dif, 0.0, 1.0), md.a);\n"
              "  vSpecular = vec4(clamp(ms.rgb * spc, 0.0, 1.0), ms.a);\n";
    } else {
        vs << "  vDiffuse = inDiffuse;\n  vSpecular = inSpecular;\n";
    }
    for (int i = 0; i < stages; ++i) {
        if (!(p.usedStages & (1u << i))) continue;
        const int set = static_cast<int>(s.tss[i][D3DTSS_TEXCOORDINDEX] & 0xFFFF);
        const DWORD flags = s.tss[i][D3DTSS_TEXTURETRANSFORMFLAGS];
        const int count = static_cast<int>(flags & 0xFF);
        const std::string in = set < l.texCount ? "aTex" + std::to_string(set) : "vec4(0.0, 0.0, 0.0, 1.0)";
        const std::string I = std::to_string(i);
        if (count == 0) {
            vs << "  vTex" << I << " = " << in << ";\n";
        } else {
            // 2D coordinates are transformed as (u, v, 1): the third row translates.
            const int size = set < l.texCount ? l.texSize[set] : 2;
            std::string v = size <= 2 ? "vec4(" + in + ".xy, 1.0, 0.0)" : size == 3 ? "vec4(" + in + ".xyz, 1.0)" : in;
            vs << "  vec4 t" << I << " = uTexMat[" << I << "] * " << v << ";\n";
            if ((flags & D3DTTFF_PROJECTED) && count >= 2) {
                static const char* comp[] = {"x", "x", "y", "z", "w"};
                vs << "  t" << I << " /= t" << I << "." << comp[count] << ";\n";
            }
            vs << "  vTex" << I << " = t" << I << ";\n";
        }
    }
    // Our render targets keep their top row first: flip y. Depth 0..1.
    vs << "  gl_Position.y = -gl_Position.y;\n";
    if (!clipControl_) vs << "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
    vs << "}\n";

    std::ostringstream fs;
    fs << "#version 330 core\n";
    fs << interp << "in vec4 vDiffuse;\n" << interp << "in vec4 vSpecular;\n";
    for (int i = 0; i < stages; ++i)
        if (p.usedStages & (1u << i)) fs << "in vec4 vTex" << i << ";\nuniform sampler2D uTex" << i << ";\n";
    fs << "uniform vec4 uTFactor;\nuniform vec4 uStageConst[8];\nuniform float uAlphaRef;\n"
          "out vec4 fragColor;\nvoid main() {\n"
          "  vec4 diffuse = vDiffuse, specular = vSpecular;\n"
          "  vec4 cur = diffuse, temp = vec4(0.0);\n";
    for (int i = 0; i < stages; ++i) {
        const DWORD* t = s.tss[i];
        const std::string I = std::to_string(i);
        if (p.usedStages & (1u << i)) fs << "  vec4 tex" << I << " = texture(uTex" << I << ", vTex" << I << ".xy);\n";
        const std::string c = Op(t[D3DTSS_COLOROP], Arg(t[D3DTSS_COLORARG0], i, false), Arg(t[D3DTSS_COLORARG1], i, false),
                                 Arg(t[D3DTSS_COLORARG2], i, false), i, false);
        std::string a;
        if (t[D3DTSS_ALPHAOP] == D3DTOP_DISABLE)
            a = i == 0 ? "diffuse.a" : "cur.a";
        else
            a = Op(t[D3DTSS_ALPHAOP], Arg(t[D3DTSS_ALPHAARG0], i, true), Arg(t[D3DTSS_ALPHAARG1], i, true),
                   Arg(t[D3DTSS_ALPHAARG2], i, true), i, true);
        const std::string dst = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP ? "temp" : "cur";
        fs << "  {\n    vec3 rc = clamp(" << c << ", 0.0, 1.0);\n    float ra = clamp(" << a << ", 0.0, 1.0);\n"
           << "    " << dst << " = vec4(rc, ra);\n  }\n";
    }
    if (specularOn) fs << "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
    if (s.rs[D3DRS_ALPHATESTENABLE] && s.rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
        fs << "  float a8 = floor(cur.a * 255.0 + 0.5);\n  if (!(" << CompareExpr(s.rs[D3DRS_ALPHAFUNC])
           << ")) discard;\n";
    fs << "  fragColor = cur;\n}\n";

    GLuint v = Compile(GL_VERTEX_SHADER, vs.str(), lastError);
    if (!v) return false;
    GLuint f = Compile(GL_FRAGMENT_SHADER, fs.str(), lastError);
    if (!f) {
        glDeleteShader(v);
        return false;
    }
    p.id = glCreateProgram();
    glAttachShader(p.id, v);
    glAttachShader(p.id, f);
    glLinkProgram(p.id);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
        lastError = log;
        glDeleteProgram(p.id);
        p.id = 0;
        return false;
    }
    auto loc = [&](const char* n) { return glGetUniformLocation(p.id, n); };
    p.wvp = loc("uWVP");
    p.wv = loc("uWV");
    p.normalMat = loc("uNormalMat");
    p.texMat = loc("uTexMat");
    p.tfactor = loc("uTFactor");
    p.alphaRef = loc("uAlphaRef");
    p.viewport = loc("uViewport");
    p.matDiffuse = loc("uMatDiffuse");
    p.matAmbient = loc("uMatAmbient");
    p.matSpecular = loc("uMatSpecular");
    p.matEmissive = loc("uMatEmissive");
    p.matPower = loc("uMatPower");
    p.ambient = loc("uAmbient");
    p.lightDiffuse = loc("uLightDiffuse");
    p.lightSpecular = loc("uLightSpecular");
    p.lightAmbient = loc("uLightAmbient");
    p.lightDir = loc("uLightDir");
    p.lightPos = loc("uLightPos");
    p.lightAtt = loc("uLightAtt");
    p.stageConst = loc("uStageConst");
    glUseProgram(p.id);
    for (int i = 0; i < stages; ++i)
        if (p.usedStages & (1u << i)) glUniform1i(loc(("uTex" + std::to_string(i)).c_str()), i);
    return true;
}

GLuint Pipeline::SamplerFor(const DWORD* samp)
{
    const std::array<DWORD, 8> key = {samp[D3DSAMP_ADDRESSU],  samp[D3DSAMP_ADDRESSV],   samp[D3DSAMP_BORDERCOLOR],
                                      samp[D3DSAMP_MAGFILTER], samp[D3DSAMP_MINFILTER],  samp[D3DSAMP_MIPFILTER],
                                      samp[D3DSAMP_MAXMIPLEVEL], samp[D3DSAMP_MIPMAPLODBIAS]};
    auto it = samplers_.find(key);
    if (it != samplers_.end()) return it->second;
    GLuint s = 0;
    glGenSamplers(1, &s);
    auto wrap = [](DWORD a) -> GLint {
        switch (a) {
        case D3DTADDRESS_WRAP: return GL_REPEAT;
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
        default: return GL_CLAMP_TO_EDGE;
        }
    };
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(key[0]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(key[1]));
    const DWORD b = key[2];
    const float border[4] = {((b >> 16) & 0xFF) / 255.0f, ((b >> 8) & 0xFF) / 255.0f, (b & 0xFF) / 255.0f,
                             ((b >> 24) & 0xFF) / 255.0f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    const bool magLinear = key[3] >= D3DTEXF_LINEAR;
    const bool minLinear = key[4] >= D3DTEXF_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (key[5] == D3DTEXF_POINT)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (key[5] >= D3DTEXF_LINEAR)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, static_cast<float>(key[6]));
    float bias = 0;
    std::memcpy(&bias, &key[7], sizeof bias);
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, bias);
    samplers_[key] = s;
    return s;
}

} // namespace tvx::d3d9::detail
