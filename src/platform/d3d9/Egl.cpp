#include "platform/d3d9/GlInternal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tvx::d3d9::detail {

namespace {
bool HasExtension(const char* list, const char* name)
{
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

bool InitDisplay(EglDisplay& d)
{
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) return false;
    const char* ext = eglQueryString(d.display, EGL_EXTENSIONS);
    if (!HasExtension(ext, "EGL_KHR_surfaceless_context") || !HasExtension(ext, "EGL_KHR_create_context")) {
        eglTerminate(d.display);
        return false;
    }
    d.noConfigContext = HasExtension(ext, "EGL_KHR_no_config_context");
    d.releaseWithoutFlush = HasExtension(ext, "EGL_KHR_context_flush_control");
    return true;
}
} // namespace

EglRuntime& EglRuntime::Instance()
{
    static EglRuntime runtime;
    return runtime;
}

EglRuntime::EglRuntime()
{
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return;

    if (HasExtension(client, "EGL_EXT_device_enumeration") && HasExtension(client, "EGL_EXT_platform_device")) {
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        auto queryString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (queryDevices && queryDevices(16, devices, &count)) {
            for (EGLint i = 0; i < count; ++i) {
                EglDisplay d;
                const char* ext = queryString ? queryString(devices[i], EGL_EXTENSIONS) : nullptr;
                d.hardware = !HasExtension(ext, "EGL_MESA_device_software");
                if (!d.hardware) softwareDevices_.push_back(devices[i]);
                d.display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (!InitDisplay(d)) continue;
                const char* vendor = eglQueryString(d.display, EGL_VENDOR);
                d.name = std::string(vendor ? vendor : "EGL") + (d.hardware ? " device " : " software device ") +
                         std::to_string(i);
                adapters_.push_back(d);
            }
        }
    }
    if (HasExtension(client, "EGL_MESA_platform_surfaceless")) {
        software_.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (InitDisplay(software_))
            software_.name = "Software rasterizer (surfaceless)";
        else
            software_.display = EGL_NO_DISPLAY;
    }
    if (adapters_.empty() && software_.display != EGL_NO_DISPLAY) {
        EglDisplay fallback = software_;
        fallback.hardware = false;
        adapters_.push_back(fallback);
    }
}

void EglRuntime::MakeSeparateScreens()
{
    screensMade_ = true;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay || software_.display == EGL_NO_DISPLAY) return;
    // The driver keeps one display, and so one screen with a rasterizer of
    // its own, per platform, native display and attribute list; an empty
    // list counts apart from none. Only handles not seen before are new
    // screens: a driver that answers with a display it already gave adds
    // nothing.
    static const EGLint noAttributes[] = {EGL_NONE};
    struct Candidate {
        EGLenum platform;
        void* native;
        const EGLint* attributes;
    };
    std::vector<Candidate> candidates = {{EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, noAttributes}};
    for (EGLDeviceEXT device : softwareDevices_) {
        candidates.push_back({EGL_PLATFORM_DEVICE_EXT, device, nullptr});
        candidates.push_back({EGL_PLATFORM_DEVICE_EXT, device, noAttributes});
    }
    for (const Candidate& c : candidates) {
        const EGLDisplay handle = getPlatformDisplay(c.platform, c.native, c.attributes);
        if (handle == EGL_NO_DISPLAY) {
            eglGetError();
            continue;
        }
        bool seen = handle == software_.display;
        for (const auto& s : screens_)
            seen = seen || s->display == handle;
        if (seen) continue;
        auto screen = std::make_unique<EglDisplay>();
        screen->display = handle;
        if (!InitDisplay(*screen)) continue;
        screen->name = software_.name + " screen " + std::to_string(screens_.size() + 1);
        screens_.push_back(std::move(screen));
    }
}

EglDisplay* EglRuntime::AcquireSoftware(bool separate)
{
    std::lock_guard<std::mutex> lock(screensMutex_);
    if (software_.display == EGL_NO_DISPLAY) return nullptr;
    EglDisplay* best = &software_;
    if (separate) {
        if (!screensMade_) MakeSeparateScreens();
        for (const auto& s : screens_)
            if (s->devices < best->devices) best = s.get();
    }
    ++best->devices;
    return best;
}

void EglRuntime::ReleaseSoftware(EglDisplay* display)
{
    std::lock_guard<std::mutex> lock(screensMutex_);
    if (display && display->devices > 0) --display->devices;
}

std::size_t EglRuntime::SoftwareScreenCount()
{
    std::lock_guard<std::mutex> lock(screensMutex_);
    if (software_.display == EGL_NO_DISPLAY) return 0;
    if (!screensMade_) MakeSeparateScreens();
    return 1 + screens_.size();
}

bool GlContext::Create(EglDisplay* d)
{
    display = d;
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    EGLConfig config = nullptr;
    if (!d->noConfigContext) {
        const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(d->display, attribs, &config, 1, &n) || n < 1) return false;
    }
    std::vector<EGLint> attribs = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
    if (d->releaseWithoutFlush) {
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_KHR);
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR);
    }
    attribs.push_back(EGL_NONE);
    context = eglCreateContext(d->display, config, EGL_NO_CONTEXT, attribs.data());
    if (context == EGL_NO_CONTEXT && d->releaseWithoutFlush) {
        attribs.resize(attribs.size() - 3);
        attribs.push_back(EGL_NONE);
        context = eglCreateContext(d->display, config, EGL_NO_CONTEXT, attribs.data());
    }
    if (context == EGL_NO_CONTEXT) return false;

    // Read the version and limits once.
    EGLContext prevCtx = eglGetCurrentContext();
    EGLDisplay prevDpy = eglGetCurrentDisplay();
    if (!eglMakeCurrent(d->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        Destroy();
        return false;
    }
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    GLint rb = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    if (rb > 0 && rb < maxTextureSize) maxTextureSize = rb;
    clipControl = major > 4 || (major == 4 && minor >= 5);
    clearTexture = major > 4 || (major == 4 && minor >= 4);
    {
        GLuint texture = 0, fbo = 0;
        const uint8_t texel[4] = {1, 2, 3, 4};
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, texel);
        GLint bits[4] = {};
        const GLenum channels[4] = {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                    GL_TEXTURE_ALPHA_SIZE};
        for (int i = 0; i < 4; ++i) glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, channels[i], &bits[i]);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
        bgraTargets = complete && bits[0] == 8 && bits[1] == 8 && bits[2] == 8 && bits[3] == 8 &&
                      glGetError() == GL_NO_ERROR;
        while (glGetError() != GL_NO_ERROR) {}
    }
    if (prevCtx != EGL_NO_CONTEXT)
        eglMakeCurrent(prevDpy, EGL_NO_SURFACE, EGL_NO_SURFACE, prevCtx);
    else
        eglMakeCurrent(d->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (major < 3 || (major == 3 && minor < 3)) {
        Destroy();
        return false;
    }
    return true;
}

void GlContext::Destroy()
{
    if (context != EGL_NO_CONTEXT) {
        if (eglGetCurrentContext() == context)
            eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display->display, context);
        context = EGL_NO_CONTEXT;
    }
}

EGLContext CurrentContext() { return eglGetCurrentContext(); }

} // namespace tvx::d3d9::detail
