/* A host with nothing of JUCE in it, as hosts written in C are: it keeps Xlib's default error
   handler (any X error ends the process) and opens and closes the plug-in's editor a few times
   in a window of its own, on whatever X server DISPLAY names (the test runs it on an Xvfb
   without a window manager).
     bare_x_editor_host vst2 MODULE.so
     bare_x_editor_host vst3 BUNDLE.vst3/Contents/x86_64-linux/MODULE.so
     bare_x_editor_host lv2 BUNDLE.lv2/MODULE.so PLUGIN_URI
   Exit status 0 when every open and close worked, 1 with a message otherwise. */

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <pluginterfaces/fst/fst.h>

#include "lv2_c_host.h"

enum { editorCycles = 3 };

static Display* display;
static Window parent;

static int fail (const char* what)
{
    fprintf (stderr, "FAIL: %s\n", what);
    return 1;
}

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + t.tv_nsec * 1e-9;
}

/* ---- the host's run loop: file descriptors and timers the plug-in registers (VST3), an idle
   call (VST2, LV2), and the host's own X events */

typedef void (*IdleFunction) (void* context);

typedef struct FdHandler
{
    void* handler; /* IEventHandler* */
    int fd;
} FdHandler;

enum { maxHandlers = 32 };
static FdHandler fdHandlers[maxHandlers];
static int fdHandlerCount;
static void* timerHandlers[maxHandlers]; /* ITimerHandler* */
static int timerHandlerCount;

static void callFdHandler (void* handler, int fd);
static void callTimerHandler (void* handler);

static void runFor (double seconds, IdleFunction idle, void* context)
{
    const double end = now() + seconds;

    while (now() < end)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }

        struct pollfd fds[maxHandlers];
        for (int i = 0; i < fdHandlerCount; ++i)
        {
            fds[i].fd = fdHandlers[i].fd;
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }

        if (fdHandlerCount > 0 && poll (fds, (nfds_t) fdHandlerCount, 10) > 0)
        {
            for (int i = 0; i < fdHandlerCount; ++i)
                if (fds[i].revents != 0)
                    callFdHandler (fdHandlers[i].handler, fdHandlers[i].fd);
        }
        else
        {
            usleep (10000);
        }

        for (int i = 0; i < timerHandlerCount; ++i)
            callTimerHandler (timerHandlers[i]);

        if (idle != NULL)
            idle (context);
    }
}

static int openParentWindow (void)
{
    parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 800, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);
    return parent != 0;
}

static void closeParentWindow (void)
{
    XDestroyWindow (display, parent);
    XSync (display, False);
    parent = 0;
}

/* ---- VST 2 */

static t_fstPtrInt vst2HostCallback (t_fstEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    (void) effect; (void) index; (void) value; (void) ptr; (void) opt;
    return opcode == 1 /* version */ ? 2400 : 0;
}

static void vst2Idle (void* context)
{
    t_fstEffect* effect = context;
    effect->dispatcher (effect, 19 /* editor idle */, 0, 0, NULL, 0.0f);
}

static int runVst2 (const char* modulePath)
{
    void* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL)
        return fail (dlerror());

    typedef t_fstEffect* (*Entry) (audioMasterCallback);
    Entry entry = (Entry) dlsym (module, "VSTPluginMain");
    t_fstEffect* effect = entry != NULL ? entry (vst2HostCallback) : NULL;
    if (effect == NULL)
        return fail ("VSTPluginMain gave no effect");

    effect->dispatcher (effect, 0 /* open */, 0, 0, NULL, 0.0f);
    effect->dispatcher (effect, 10 /* sample rate */, 0, 0, NULL, 44100.0f);
    effect->dispatcher (effect, 11 /* block size */, 0, 512, NULL, 0.0f);

    for (int cycle = 0; cycle < editorCycles; ++cycle)
    {
        if (! openParentWindow())
            return fail ("no parent window");
        effect->dispatcher (effect, 14 /* editor open */, 0, 0, (void*) (uintptr_t) parent, 0.0f);
        runFor (1.0, vst2Idle, effect);
        effect->dispatcher (effect, 15 /* editor close */, 0, 0, NULL, 0.0f);
        runFor (0.2, vst2Idle, effect);
        closeParentWindow();
    }

    effect->dispatcher (effect, 1 /* close */, 0, 0, NULL, 0.0f);
    return 0;
}

/* ---- LV2 */

static void writeToPlugin (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    (void) controller; (void) port; (void) size; (void) protocol; (void) buffer;
}

static int resizeUi (LV2UI_Feature_Handle handle, int width, int height)
{
    (void) handle;
    XResizeWindow (display, parent, (unsigned) width, (unsigned) height);
    return 0;
}

typedef struct Lv2Ui
{
    const LV2UI_Descriptor* descriptor;
    LV2UI_Handle handle;
    const LV2UI_Idle_Interface* idle;
} Lv2Ui;

static void lv2Idle (void* context)
{
    Lv2Ui* ui = context;
    if (ui->idle != NULL)
        ui->idle->idle (ui->handle);
}

static int runLv2 (const char* modulePath, const char* pluginUri)
{
    void* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL)
        return fail (dlerror());

    char bundle[4096];
    snprintf (bundle, sizeof bundle, "%s", modulePath);
    char* slash = strrchr (bundle, '/');
    if (slash == NULL)
        return fail ("module path has no folder");
    slash[1] = '\0';

    LV2_Descriptor_Function pluginEntry = (LV2_Descriptor_Function) dlsym (module, "lv2_descriptor");
    LV2UI_DescriptorFunction uiEntry = (LV2UI_DescriptorFunction) dlsym (module, "lv2ui_descriptor");
    if (pluginEntry == NULL || uiEntry == NULL)
        return fail ("no lv2_descriptor or lv2ui_descriptor");

    const LV2_Descriptor* plugin = NULL;
    for (uint32_t i = 0; (plugin = pluginEntry (i)) != NULL; ++i)
        if (strcmp (plugin->URI, pluginUri) == 0)
            break;
    const LV2UI_Descriptor* uiDescriptor = uiEntry (0);
    if (plugin == NULL || uiDescriptor == NULL)
        return fail ("plug-in or UI not found");

    HostFeatures host;
    initHostFeatures (&host, 512);
    LV2_Handle instance = plugin->instantiate (plugin, 44100.0, bundle, host.list);
    if (instance == NULL)
        return fail ("the plug-in did not instantiate");

    for (int cycle = 0; cycle < editorCycles; ++cycle)
    {
        if (! openParentWindow())
            return fail ("no parent window");

        LV2UI_Resize resize = { NULL, resizeUi };
        const LV2_Feature parentFeature = { LV2_UI__parent, (void*) (uintptr_t) parent };
        const LV2_Feature instanceFeature = { LV2_INSTANCE_ACCESS_URI, instance };
        const LV2_Feature resizeFeature = { LV2_UI__resize, &resize };
        const LV2_Feature* uiFeatures[] = { &host.mapFeature, &host.optionsFeature, &parentFeature, &instanceFeature, &resizeFeature, NULL };

        Lv2Ui ui = { uiDescriptor, NULL, NULL };
        LV2UI_Widget widget = NULL;
        ui.handle = uiDescriptor->instantiate (uiDescriptor, pluginUri, bundle, writeToPlugin, NULL, &widget, uiFeatures);
        if (ui.handle == NULL)
            return fail ("the UI did not instantiate");
        if (uiDescriptor->extension_data != NULL)
            ui.idle = uiDescriptor->extension_data (LV2_UI__idleInterface);

        runFor (1.0, lv2Idle, &ui);
        uiDescriptor->cleanup (ui.handle);
        closeParentWindow();
    }

    plugin->cleanup (instance);
    return 0;
}

/* ---- VST 3: the few interfaces, as C vtables (non-COM layout: each IID's four 32-bit words
   stored most significant byte first) */

typedef uint8_t Tuid[16];
typedef int32_t tresult;
enum { kResultOk = 0, kNoInterface = -1, kResultFalse = 1 };

#define IID(name, a, b, c, d) \
    static const Tuid name = { (a) >> 24, ((a) >> 16) & 255, ((a) >> 8) & 255, (a) & 255, \
                               (b) >> 24, ((b) >> 16) & 255, ((b) >> 8) & 255, (b) & 255, \
                               (c) >> 24, ((c) >> 16) & 255, ((c) >> 8) & 255, (c) & 255, \
                               (d) >> 24, ((d) >> 16) & 255, ((d) >> 8) & 255, (d) & 255 }

IID (iidFUnknown, 0x00000000u, 0x00000000u, 0xC0000000u, 0x00000046u);
IID (iidComponent, 0xE831FF31u, 0xF2D54301u, 0x928EBBEEu, 0x25697802u);
IID (iidEditController, 0xDCD7BBE3u, 0x7742448Du, 0xA874AACCu, 0x979C759Eu);
IID (iidConnectionPoint, 0x70A4156Fu, 0x6E6E4026u, 0x989148BFu, 0xAA60D8D1u);
IID (iidPlugFrame, 0x367FAF01u, 0xAFA94693u, 0x8D4DA2A0u, 0xED0882A3u);
IID (iidRunLoop, 0x18C35366u, 0x97764F1Au, 0x9C5B8385u, 0x7A871389u);

typedef struct Unknown Unknown;
typedef struct UnknownVtbl
{
    tresult (*queryInterface) (void* self, const Tuid iid, void** object);
    uint32_t (*addRef) (void* self);
    uint32_t (*release) (void* self);
} UnknownVtbl;
struct Unknown { const UnknownVtbl* vtbl; };

typedef struct ClassInfo
{
    Tuid cid;
    int32_t cardinality;
    char category[32];
    char name[64];
} ClassInfo;

typedef struct PluginFactoryVtbl
{
    UnknownVtbl unknown;
    tresult (*getFactoryInfo) (void* self, void* info);
    int32_t (*countClasses) (void* self);
    tresult (*getClassInfo) (void* self, int32_t index, ClassInfo* info);
    tresult (*createInstance) (void* self, const char* cid, const char* iid, void** object);
} PluginFactoryVtbl;

typedef struct PluginBaseVtbl
{
    UnknownVtbl unknown;
    tresult (*initialize) (void* self, void* context);
    tresult (*terminate) (void* self);
} PluginBaseVtbl;

typedef struct ComponentVtbl
{
    PluginBaseVtbl base;
    tresult (*getControllerClassId) (void* self, Tuid classId);
} ComponentVtbl;

typedef struct EditControllerVtbl
{
    PluginBaseVtbl base;
    void* setComponentState, *setState, *getState, *getParameterCount, *getParameterInfo,
        *getParamStringByValue, *getParamValueByString, *normalizedParamToPlain,
        *plainParamToNormalized, *getParamNormalized, *setParamNormalized, *setComponentHandler;
    void* (*createView) (void* self, const char* name);
} EditControllerVtbl;

typedef struct ConnectionPointVtbl
{
    UnknownVtbl unknown;
    tresult (*connect) (void* self, void* other);
    tresult (*disconnect) (void* self, void* other);
} ConnectionPointVtbl;

typedef struct ViewRect { int32_t left, top, right, bottom; } ViewRect;

typedef struct PlugViewVtbl
{
    UnknownVtbl unknown;
    tresult (*isPlatformTypeSupported) (void* self, const char* type);
    tresult (*attached) (void* self, void* parent, const char* type);
    tresult (*removed) (void* self);
    void* onWheel, *onKeyDown, *onKeyUp;
    tresult (*getSize) (void* self, ViewRect* size);
    void* onSize, *onFocus;
    tresult (*setFrame) (void* self, void* frame);
} PlugViewVtbl;

typedef struct EventHandlerVtbl
{
    UnknownVtbl unknown;
    void (*onFDIsSet) (void* self, int fd);
} EventHandlerVtbl;

typedef struct TimerHandlerVtbl
{
    UnknownVtbl unknown;
    void (*onTimer) (void* self);
} TimerHandlerVtbl;

#define VTBL(object, type) (*(const type* const*) (object))

static void callFdHandler (void* handler, int fd) { VTBL (handler, EventHandlerVtbl)->onFDIsSet (handler, fd); }
static void callTimerHandler (void* handler) { VTBL (handler, TimerHandlerVtbl)->onTimer (handler); }

/* The host's frame, which also hands out its run loop. Both live as long as the process. */
typedef struct RunLoopVtbl
{
    UnknownVtbl unknown;
    tresult (*registerEventHandler) (void* self, void* handler, int fd);
    tresult (*unregisterEventHandler) (void* self, void* handler);
    tresult (*registerTimer) (void* self, void* handler, uint64_t milliseconds);
    tresult (*unregisterTimer) (void* self, void* handler);
} RunLoopVtbl;

typedef struct PlugFrameVtbl
{
    UnknownVtbl unknown;
    tresult (*resizeView) (void* self, void* view, ViewRect* size);
} PlugFrameVtbl;

static const RunLoopVtbl runLoopVtbl;
static const PlugFrameVtbl plugFrameVtbl;
static struct { const RunLoopVtbl* vtbl; } runLoop = { &runLoopVtbl };
static struct { const PlugFrameVtbl* vtbl; } plugFrame = { &plugFrameVtbl };

static uint32_t staticRef (void* self) { (void) self; return 1; }

static tresult frameQueryInterface (void* self, const Tuid iid, void** object)
{
    (void) self;
    if (memcmp (iid, iidRunLoop, 16) == 0)
        *object = &runLoop;
    else if (memcmp (iid, iidPlugFrame, 16) == 0 || memcmp (iid, iidFUnknown, 16) == 0)
        *object = &plugFrame;
    else
        return *object = NULL, kNoInterface;
    return kResultOk;
}

static void retain (void* object) { VTBL (object, UnknownVtbl)->addRef (object); }
static void releaseObject (void* object) { VTBL (object, UnknownVtbl)->release (object); }

static tresult registerEventHandler (void* self, void* handler, int fd)
{
    (void) self;
    if (fdHandlerCount == maxHandlers)
        return kResultFalse;
    retain (handler);
    fdHandlers[fdHandlerCount++] = (FdHandler) { handler, fd };
    return kResultOk;
}

static tresult unregisterEventHandler (void* self, void* handler)
{
    (void) self;
    for (int i = 0; i < fdHandlerCount;)
        if (fdHandlers[i].handler == handler)
        {
            fdHandlers[i] = fdHandlers[--fdHandlerCount];
            releaseObject (handler);
        }
        else
            ++i;
    return kResultOk;
}

static tresult registerTimer (void* self, void* handler, uint64_t milliseconds)
{
    (void) self; (void) milliseconds;
    if (timerHandlerCount == maxHandlers)
        return kResultFalse;
    retain (handler);
    timerHandlers[timerHandlerCount++] = handler;
    return kResultOk;
}

static tresult unregisterTimer (void* self, void* handler)
{
    (void) self;
    for (int i = 0; i < timerHandlerCount;)
        if (timerHandlers[i] == handler)
        {
            timerHandlers[i] = timerHandlers[--timerHandlerCount];
            releaseObject (handler);
        }
        else
            ++i;
    return kResultOk;
}

static tresult resizeView (void* self, void* view, ViewRect* size)
{
    (void) self; (void) view;
    XResizeWindow (display, parent, (unsigned) (size->right - size->left), (unsigned) (size->bottom - size->top));
    return kResultOk;
}

static const RunLoopVtbl runLoopVtbl = { { frameQueryInterface, staticRef, staticRef },
                                         registerEventHandler, unregisterEventHandler, registerTimer, unregisterTimer };
static const PlugFrameVtbl plugFrameVtbl = { { frameQueryInterface, staticRef, staticRef }, resizeView };

static void* queryInterface (void* object, const Tuid iid)
{
    void* result = NULL;
    return VTBL (object, UnknownVtbl)->queryInterface (object, iid, &result) == kResultOk ? result : NULL;
}

static int runVst3 (const char* modulePath)
{
    void* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL)
        return fail (dlerror());

    typedef int (*ModuleEntry) (void*);
    typedef void* (*GetFactory) (void);
    ModuleEntry moduleEntry = (ModuleEntry) dlsym (module, "ModuleEntry");
    ModuleEntry moduleExit = (ModuleEntry) dlsym (module, "ModuleExit");
    GetFactory getFactory = (GetFactory) dlsym (module, "GetPluginFactory");
    if (moduleEntry == NULL || getFactory == NULL || ! moduleEntry (module))
        return fail ("no VST3 module entry");

    void* factory = getFactory();
    if (factory == NULL)
        return fail ("no factory");
    const PluginFactoryVtbl* f = VTBL (factory, PluginFactoryVtbl);

    ClassInfo info;
    int32_t index = 0;
    for (; index < f->countClasses (factory); ++index)
        if (f->getClassInfo (factory, index, &info) == kResultOk && strcmp (info.category, "Audio Module Class") == 0)
            break;
    if (index == f->countClasses (factory))
        return fail ("no audio module class");

    void* component = NULL;
    if (f->createInstance (factory, (const char*) info.cid, (const char*) iidComponent, &component) != kResultOk)
        return fail ("no component");
    VTBL (component, ComponentVtbl)->base.initialize (component, NULL);

    Tuid controllerId;
    void* controller = NULL;
    if (VTBL (component, ComponentVtbl)->getControllerClassId (component, controllerId) != kResultOk
        || f->createInstance (factory, (const char*) controllerId, (const char*) iidEditController, &controller) != kResultOk)
        return fail ("no edit controller");
    VTBL (controller, EditControllerVtbl)->base.initialize (controller, NULL);

    void* componentPoint = queryInterface (component, iidConnectionPoint);
    void* controllerPoint = queryInterface (controller, iidConnectionPoint);
    if (componentPoint == NULL || controllerPoint == NULL)
        return fail ("no connection points");
    VTBL (componentPoint, ConnectionPointVtbl)->connect (componentPoint, controllerPoint);
    VTBL (controllerPoint, ConnectionPointVtbl)->connect (controllerPoint, componentPoint);

    for (int cycle = 0; cycle < editorCycles; ++cycle)
    {
        if (! openParentWindow())
            return fail ("no parent window");
        void* view = VTBL (controller, EditControllerVtbl)->createView (controller, "editor");
        if (view == NULL)
            return fail ("no editor view");
        const PlugViewVtbl* v = VTBL (view, PlugViewVtbl);
        v->setFrame (view, &plugFrame);
        if (v->attached (view, (void*) (uintptr_t) parent, "X11EmbedWindowID") != kResultOk)
            return fail ("the editor did not attach");
        runFor (1.0, NULL, NULL);
        v->removed (view);
        v->setFrame (view, NULL);
        releaseObject (view);
        runFor (0.2, NULL, NULL);
        closeParentWindow();
    }

    VTBL (componentPoint, ConnectionPointVtbl)->disconnect (componentPoint, controllerPoint);
    VTBL (controllerPoint, ConnectionPointVtbl)->disconnect (controllerPoint, componentPoint);
    releaseObject (componentPoint);
    releaseObject (controllerPoint);
    VTBL (controller, EditControllerVtbl)->base.terminate (controller);
    VTBL (component, ComponentVtbl)->base.terminate (component);
    releaseObject (controller);
    releaseObject (component);
    releaseObject (factory);
    if (moduleExit != NULL)
        moduleExit (module);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return fail ("usage: bare_x_editor_host vst2|vst3|lv2 MODULE [URI]");

    display = XOpenDisplay (NULL);
    if (display == NULL)
        return fail ("cannot open the display");

    int result;
    if (strcmp (argv[1], "vst2") == 0)
        result = runVst2 (argv[2]);
    else if (strcmp (argv[1], "vst3") == 0)
        result = runVst3 (argv[2]);
    else if (strcmp (argv[1], "lv2") == 0 && argc == 4)
        result = runLv2 (argv[2], argv[3]);
    else
        result = fail ("unknown format");

    if (result == 0)
        printf ("%s: %d editor cycles without an X error\n", argv[1], editorCycles);
    XCloseDisplay (display);
    return result;
}
