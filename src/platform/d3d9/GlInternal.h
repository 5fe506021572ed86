#pragma once
// EGL displays and contexts, and the OpenGL declarations the device uses.
// Internal to the rendering API.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Types.h"

namespace tvx::d3d9::detail {

struct EglDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool hardware = false;
    std::string name;
    bool noConfigContext = false;
    bool releaseWithoutFlush = false;
    int devices = 0; // live devices of a software screen (the runtime's lock)
};

// The process's EGL displays: one per usable EGL device (the adapters), and
// the surfaceless platform's (the software rasterizer). Initialised once.
class EglRuntime {
public:
    static EglRuntime& Instance();
    // The adapters; never empty when Available().
    const std::vector<EglDisplay>& Adapters() const { return adapters_; }
    EglDisplay* Software() { return software_.display != EGL_NO_DISPLAY ? &software_ : nullptr; }
    bool Available() const { return !adapters_.empty(); }

    // A software display for a new device, counted until ReleaseSoftware.
    // All contexts of one software display share its one rasterizer, so
    // devices that draw on several threads at once would queue on it: with
    // separate, the device gets the software screen with the fewest devices
    // among the ones the driver can give apart (made at the first such
    // request; just Software() where it gives none). Without, Software().
    EglDisplay* AcquireSoftware(bool separate);
    void ReleaseSoftware(EglDisplay* display);
    // The software screens that can be told apart (tests).
    std::size_t SoftwareScreenCount();

private:
    EglRuntime();
    void MakeSeparateScreens();

    std::vector<EglDisplay> adapters_;
    EglDisplay software_;
    std::mutex screensMutex_;
    bool screensMade_ = false;
    std::vector<std::unique_ptr<EglDisplay>> screens_; // besides software_
    std::vector<EGLDeviceEXT> softwareDevices_;
};

struct GlContext {
    EglDisplay* display = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    int major = 0, minor = 0;
    int maxTextureSize = 0;
    bool clipControl = false;
    bool clearTexture = false; // glClearTexSubImage (OpenGL 4.4)
    // An unsized RGBA texture given B, G, R, A bytes keeps 8 bits a channel
    // and can be drawn into: render targets then hold their texels in the
    // order they are read back in, so a read-back is a plain copy.
    bool bgraTargets = false;

    // Creates an OpenGL 3.3+ core context; false when the display cannot.
    bool Create(EglDisplay* display);
    void Destroy();
    ~GlContext() { Destroy(); }
};

// The context current on this thread (null for none).
EGLContext CurrentContext();

// How a colour format is stored in GL: internal format, the client format
// and type of its bytes, and the swizzle that gives Direct3D's channels.
struct GlFormat {
    GLint internal;
    GLenum format;
    GLenum type;
    GLint swizzle[4];
};
// False for formats that are not colour formats of ours.
bool GlFormatOf(D3DFORMAT format, GlFormat& out);

} // namespace tvx::d3d9::detail
