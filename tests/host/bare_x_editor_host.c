/* A host with nothing of JUCE in it, as hosts written in C are: it keeps Xlib's default error
   handler (any X error ends the process) and opens and closes the plug-in's editor a few times
   in a window of its own, on whatever X server DISPLAY names (the test runs it on an Xvfb
   without a window manager).
     bare_x_editor_host vst2 MODULE.so
     bare_x_editor_host vst3 BUNDLE.vst3/Contents/x86_64-linux/MODULE.so
     bare_x_editor_host lv2 BUNDLE.lv2/MODULE.so PLUGIN_URI
     bare_x_editor_host vst3-titles BUNDLE.vst3/Contents/x86_64-linux/MODULE.so
   The VST3 runs also check that everything the plug-in tells the host through its component
   handler comes on the host's thread; vst3-titles, with the demo instrument loaded, that the
   group parameters take its group names once the host runs the editor, and only then.
   Exit status 0 when every open and close worked, 1 with a message otherwise. */

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <pluginterfaces/fst/fst.h>

#include "lv2_c_host.h"

/* The plug-in instance outlives the cycles, so each open after the first meets whatever the
   previous close left behind. */
enum { editorCycles = 3 };

/* The host's one X connection. main opens it before any run starts, and the window helpers and the
   run loop all use it. */
static Display* display;
/* The window the editor is embedded in, 0 while there is none. The helpers below find the editor
   through it, so only one editor can be examined at a time. */
static Window parent;

/* Returns 1 so that a run can end with "return fail (...)" and hand main its exit status. Helpers
   that answer 1 for success print their own message instead. */
static int fail (const char* what)
{
    fprintf (stderr, "FAIL: %s\n", what);
    return 1;
}

/* The monotonic clock keeps a wait from stretching or shrinking when the system time is set. */
static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + t.tv_nsec * 1e-9;
}

/* ---- the host's run loop: file descriptors and timers the plug-in registers (VST3), an idle
   call (VST2, LV2), and the host's own X events */

typedef void (*IdleFunction) (void* context);

/* One registration. A handler that watches two descriptors has two entries, each with its own
   reference to the handler. */
typedef struct FdHandler
{
    void* handler; /* IEventHandler* */
    int fd;
} FdHandler;

enum { maxHandlers = 32 };
/* Entries 0 to fdHandlerCount - 1 are in use, without gaps. Their order means nothing, as removing
   one moves the last entry into its place. */
static FdHandler fdHandlers[maxHandlers];
static int fdHandlerCount;
static void* timerHandlers[maxHandlers]; /* ITimerHandler* */
static int timerHandlerCount;

/* Declared ahead because the loop needs them before the VST 3 vtables they call through are
   defined. */
static void callFdHandler (void* handler, int fd);
static void callTimerHandler (void* handler);

/* Plays the host's main loop for the given time, all on the calling thread: X events, ready
   descriptors, timers, then the idle call. A plug-in's editor makes progress only while some run
   calls this, which is why every wait in this program goes through it rather than through a plain
   sleep. */
static void runFor (double seconds, IdleFunction idle, void* context)
{
    const double end = now() + seconds;

    while (now() < end)
    {
        /* The host has no use for its own events, but must take them off the queue. XPending also
           flushes requests still buffered on this connection. */
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }

        struct pollfd fds[maxHandlers];
        /* The list is built anew on each pass, since handlers may be registered or removed by the
           calls made in the pass before. */
        for (int i = 0; i < fdHandlerCount; ++i)
        {
            fds[i].fd = fdHandlers[i].fd;
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }

        /* poll sleeps until a descriptor is ready, for at most 10 ms, so a plug-in's event is
           passed on promptly. */
        if (fdHandlerCount > 0 && poll (fds, (nfds_t) fdHandlerCount, 10) > 0)
        {
            for (int i = 0; i < fdHandlerCount; ++i)
                if (fds[i].revents != 0)
                    callFdHandler (fdHandlers[i].handler, fdHandlers[i].fd);
        }
        else
        {
            /* Reached without descriptors and also after a poll that timed out, so a quiet pass
               takes about 10 ms in the first case and 20 ms in the second. Without this pause a
               loop with nothing registered would spin. */
            usleep (10000);
        }

        /* Timers fire on every pass, whatever period they were registered with. */
        for (int i = 0; i < timerHandlerCount; ++i)
            callTimerHandler (timerHandlers[i]);

        if (idle != NULL)
            idle (context);
    }
}

/* Returns 1 on success. XSync waits until the server has created and mapped the window, so its id
   is valid before the plug-in gets it, whichever connection the plug-in uses. */
static int openParentWindow (void)
{
    parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 800, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);
    return parent != 0;
}

/* Called once the editor is closed: destroying a window destroys its children too, and a plug-in
   that still used its own window would then cause an X error. */
static void closeParentWindow (void)
{
    XDestroyWindow (display, parent);
    XSync (display, False);
    parent = 0;
}

/* ---- what the host sees of the editor: its X window (the parent's one child), its pixels */

static Window editorWindow (void)
{
    Window root, parentOfParent, *children = NULL;
    unsigned count = 0;
    Window result = 0;
    /* XQueryTree lists children from the bottom of the stack up. The result stays 0 as long as the
       editor has made no window. */
    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0 && count > 0)
        result = children[0];
    /* Xlib allocates the list, and the caller has to free it even when its contents are not
       needed. */
    if (children != NULL)
        XFree (children);
    return result;
}

static void editorWindowSize (int* width, int* height)
{
    XWindowAttributes attributes;
    /* An editor without a window counts as 0x0, so a caller waiting for a real size goes on
       waiting instead of stopping on an error. */
    const Window window = editorWindow();
    if (window == 0 || XGetWindowAttributes (display, window, &attributes) == 0)
        *width = *height = 0;
    else
        *width = attributes.width, *height = attributes.height;
}

/* Sizes are products of rounded sizes: one pixel either way is the same size. */
static int sameSize (int width, int height, int expectedWidth, int expectedHeight)
{
    /* With 1111 expected, 1110 to 1112 pass and 1113 does not. */
    return abs (width - expectedWidth) <= 1 && abs (height - expectedHeight) <= 1;
}

/* Runs the loop until the editor's X window has the size (at most 3 s). */
static int waitForWindowSize (const char* when, int expectedWidth, int expectedHeight, IdleFunction idle, void* context)
{
    /* 60 rounds of 0.05 s make the 3 s. The size is read after each round, so a quick editor costs
       little time, and the last size read is what the failure message shows. Returns 1 on success,
       the reverse of the run functions. */
    int width = 0, height = 0;
    for (int i = 0; i < 60; ++i)
    {
        runFor (0.05, idle, context);
        editorWindowSize (&width, &height);
        if (sameSize (width, height, expectedWidth, expectedHeight))
            return 1;
    }
    fprintf (stderr, "FAIL: %s: the editor's window is %dx%d, not %dx%d\n", when, width, height, expectedWidth, expectedHeight);
    return 0;
}

/* Rounds a non-negative side to the nearest pixel: 101 at 1.5 gives 151.5, plus 0.5 is 152. Where
   a step and a factor combine, the callers apply this twice, step first, so the rounding in
   between is part of the expected size. */
static int scaledSide (int side, double factor) { return (int) (side * factor + 0.5); }

/* The editor's pixels, 0xRRGGBB row after row; NULL when they cannot be read. */
static uint32_t* grabEditor (int width, int height)
{
    /* The rectangle must lie inside the visible window: otherwise the server answers with an X
       error, which ends the process under the default handler. Callers therefore check the size
       before they grab. */
    XImage* image = XGetImage (display, editorWindow(), 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == NULL)
        return NULL;
    /* The array belongs to the caller, who frees it. Masking to 24 bits drops whatever the server
       keeps above the colour, so that two grabs compare by colour alone. */
    uint32_t* pixels = malloc (sizeof (uint32_t) * (size_t) width * (size_t) height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = (uint32_t) XGetPixel (image, x, y) & 0xFFFFFFu;
    XDestroyImage (image);
    return pixels;
}

/* Pixels of two pictures of one size whose colours differ by more than a rounding, leaving out
   the resize corner (its grip is drawn at the editor's own scale). */
static int differingPixels (const uint32_t* a, const uint32_t* b, int width, int height, int cornerSide)
{
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            /* Skips a square of cornerSide pixels at the bottom right. A pixel must be inside it
               both across and down to be left out. */
            if (x >= width - cornerSide && y >= height - cornerSide)
                continue;
            const uint32_t p = a[y * width + x], q = b[y * width + x];
            /* Compares the three colour channels one by one. 100 against 124 still counts as
               equal, 100 against 125 does not; the break counts a pixel once even when several
               channels differ. */
            for (int shift = 0; shift < 24; shift += 8)
                if (abs ((int) ((p >> shift) & 255) - (int) ((q >> shift) & 255)) > 24)
                {
                    ++count;
                    break;
                }
        }
    return count;
}

/* The pointer away from the editor, so that no value readout opens under it. */
static void parkPointer (void)
{
    /* Moves to the last pixel at the bottom right of the screen. With None as the source window
       the move happens wherever the pointer was. */
    XWarpPointer (display, None, DefaultRootWindow (display), 0, 0, 0, 0,
                  DisplayWidth (display, DefaultScreen (display)) - 1, DisplayHeight (display, DefaultScreen (display)) - 1);
    XSync (display, False);
}

/* The editor's size step a saved state keeps: the int32 after the last "OXTR" record's tag
   and version (little-endian); 100 when the state has no such record. */
static int sizeStepOfState (const unsigned char* state, size_t size)
{
    /* Searches backwards, so the first match is the last record. The start leaves 12 bytes to
       read: with size 12 the one position tried is 0, and a shorter state skips the loop. The
       value begins 8 bytes after the tag; bytes 150, 0, 0, 0 read as 150. */
    for (size_t i = size >= 12 ? size - 12 + 1 : 0; i-- > 0;)
        if (memcmp (state + i, "OXTR", 4) == 0)
            return (int) ((uint32_t) state[i + 8] | (uint32_t) state[i + 9] << 8 | (uint32_t) state[i + 10] << 16 | (uint32_t) state[i + 11] << 24);
    return 100;
}

/* ---- VST 2 */

static t_fstPtrInt vst2HostCallback (t_fstEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    (void) effect; (void) index; (void) value; (void) ptr; (void) opt;
    /* 2400 stands for VST 2.4. Every other question gets 0, which is how a host says that it does
       not support something. */
    return opcode == 1 /* version */ ? 2400 : 0;
}

static void vst2Idle (void* context)
{
    /* The context is the effect itself, as runVst2 hands it to runFor. */
    t_fstEffect* effect = context;
    effect->dispatcher (effect, 19 /* editor idle */, 0, 0, NULL, 0.0f);
}

/* Opens one effect and takes it through all editor cycles. The dispatcher opcodes are written as
   numbers, each with its meaning beside it. */
static int runVst2 (const char* modulePath)
{
    /* RTLD_NOW makes an unresolved symbol fail here with a message instead of in the middle of a
       run; RTLD_LOCAL keeps the plug-in's symbols out of the lookups of other modules. */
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
        /* The X window id travels in the pointer argument as a number; it is not an address. */
        effect->dispatcher (effect, 14 /* editor open */, 0, 0, (void*) (uintptr_t) parent, 0.0f);
        runFor (1.0, vst2Idle, effect);
        effect->dispatcher (effect, 15 /* editor close */, 0, 0, NULL, 0.0f);
        /* The loop keeps running after the close, so that work the plug-in put off until later is
           done while the parent window still exists. */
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

/* The size the UI last asked for through resizeUi. runLv2Scale compares it with the window's real
   size, to see that the UI told the host and did not just resize itself. */
static int lastUiResizeWidth, lastUiResizeHeight;

static int resizeUi (LV2UI_Feature_Handle handle, int width, int height)
{
    (void) handle;
    lastUiResizeWidth = width;
    lastUiResizeHeight = height;
    /* Grants any size by resizing the parent window, and answers 0, which means success in this
       interface. */
    XResizeWindow (display, parent, (unsigned) width, (unsigned) height);
    return 0;
}

/* What lv2Idle needs to serve an open UI. The idle member stays NULL when the UI offers no idle
   interface, and the call is then left out. */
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

/* One LV2 plug-in as the host holds it, and its open UI. */
typedef struct Lv2Session
{
    /* The feature structs point to other members of this session and to its resize callback, so a
       session must stay at its address while a UI is open; copying it would leave those pointers
       aimed at the old one. */
    const LV2_Descriptor* plugin;
    const LV2UI_Descriptor* uiDescriptor;
    const char* uri;
    char bundle[4096];
    HostFeatures host;
    LV2_Handle instance;
    LV2UI_Resize resize;
    LV2_Feature parentFeature, instanceFeature, resizeFeature;
    /* Room for the five features openLv2Ui lists and the NULL that ends the list. */
    const LV2_Feature* uiFeatures[6];
    Lv2Ui ui;
} Lv2Session;

/* Finds the plug-in and its UI in the module without creating either. Returns 0 on success, while
   instantiateLv2 and openLv2Ui below return 1. */
static int openLv2Session (const char* modulePath, const char* pluginUri, Lv2Session* s)
{
    memset (s, 0, sizeof (*s));
    void* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL)
        return fail (dlerror());
    snprintf (s->bundle, sizeof s->bundle, "%s", modulePath);
    char* slash = strrchr (s->bundle, '/');
    if (slash == NULL)
        return fail ("module path has no folder");
    /* Cuts the path after its last slash, since LV2 passes the bundle folder with the slash at its
       end: "x.lv2/y.so" becomes "x.lv2/". */
    slash[1] = '\0';

    LV2_Descriptor_Function pluginEntry = (LV2_Descriptor_Function) dlsym (module, "lv2_descriptor");
    LV2UI_DescriptorFunction uiEntry = (LV2UI_DescriptorFunction) dlsym (module, "lv2ui_descriptor");
    if (pluginEntry == NULL || uiEntry == NULL)
        return fail ("no lv2_descriptor or lv2ui_descriptor");
    /* Descriptors are asked for by index until NULL, so plugin is NULL after the loop exactly when
       no URI matched. */
    for (uint32_t i = 0; (s->plugin = pluginEntry (i)) != NULL; ++i)
        if (strcmp (s->plugin->URI, pluginUri) == 0)
            break;
    /* Takes the module's first UI without comparing its URI. */
    s->uiDescriptor = uiEntry (0);
    if (s->plugin == NULL || s->uiDescriptor == NULL)
        return fail ("plug-in or UI not found");
    s->uri = pluginUri;
    initHostFeatures (&s->host, 512);
    return 0;
}

/* Separate from opening the session, because runLv2Scale creates a second instance from the same
   descriptors to restore a state into. */
static int instantiateLv2 (Lv2Session* s)
{
    s->instance = s->plugin->instantiate (s->plugin, 44100.0, s->bundle, s->host.list);
    return s->instance != NULL;
}

/* Needs an instance and an open parent window. The features are filled in again for every UI,
   because both the window id and the instance can differ from the last time. */
static int openLv2Ui (Lv2Session* s)
{
    s->resize = (LV2UI_Resize) { NULL, resizeUi };
    s->parentFeature = (LV2_Feature) { LV2_UI__parent, (void*) (uintptr_t) parent };
    s->instanceFeature = (LV2_Feature) { LV2_INSTANCE_ACCESS_URI, s->instance };
    s->resizeFeature = (LV2_Feature) { LV2_UI__resize, &s->resize };
    const LV2_Feature* features[] = { &s->host.mapFeature, &s->host.optionsFeature, &s->parentFeature, &s->instanceFeature, &s->resizeFeature, NULL };
    /* Copied into the session so that the list outlives this call; the local array does not. */
    memcpy (s->uiFeatures, features, sizeof features);

    LV2UI_Widget widget = NULL;
    s->ui = (Lv2Ui) { s->uiDescriptor, NULL, NULL };
    s->ui.handle = s->uiDescriptor->instantiate (s->uiDescriptor, s->uri, s->bundle, writeToPlugin, NULL, &widget, s->uiFeatures);
    if (s->ui.handle == NULL)
        return 0;
    /* Asked for once the UI exists. A NULL answer is allowed here, and lv2Idle copes with it. */
    s->ui.idle = s->uiDescriptor->extension_data (LV2_UI__idleInterface);
    return 1;
}

static void closeLv2Ui (Lv2Session* s)
{
    s->uiDescriptor->cleanup (s->ui.handle);
    s->ui.handle = NULL;
    /* Runs without an idle call, because the handle it would be given has just been cleaned up. */
    runFor (0.2, NULL, NULL);
}

/* One plug-in instance serves all cycles; the UI and its parent window are made afresh in each. */
static int runLv2 (const char* modulePath, const char* pluginUri)
{
    Lv2Session s;
    if (openLv2Session (modulePath, pluginUri, &s) != 0)
        return 1;
    if (! instantiateLv2 (&s))
        return fail ("the plug-in did not instantiate");

    for (int cycle = 0; cycle < editorCycles; ++cycle)
    {
        if (! openParentWindow())
            return fail ("no parent window");
        if (! openLv2Ui (&s))
            return fail ("the UI did not instantiate");
        runFor (1.0, lv2Idle, &s.ui);
        closeLv2Ui (&s);
        closeParentWindow();
    }

    /* The instance goes last, since the UI was given its handle through the instance-access
       feature. */
    s.plugin->cleanup (s.instance);
    return 0;
}

/* A state as a host keeps it: one property. */
typedef struct Lv2State
{
    /* The value is a copy owned by this struct, NULL until something has been stored. Whoever
       holds the state frees it. */
    uint32_t key, type, flags;
    size_t size;
    void* value;
} Lv2State;

static LV2_State_Status storeProperty (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
{
    Lv2State* state = handle;
    /* A second property replaces the first, so this host keeps just the last one the plug-in
       stores. The bytes are copied because the plug-in's buffer need not outlive the call. */
    free (state->value);
    *state = (Lv2State) { key, type, flags, size, malloc (size) };
    memcpy (state->value, value, size);
    return LV2_STATE_SUCCESS;
}

static const void* retrieveProperty (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    Lv2State* state = handle;
    /* An unknown key, or a state that was never stored, gives NULL, which means that the property
       does not exist. */
    if (state->value == NULL || key != state->key)
        return NULL;
    *size = state->size;
    *type = state->type;
    *flags = state->flags;
    /* The plug-in reads straight from the stored copy, so it may be freed only after restore has
       returned. */
    return state->value;
}

/* The host's scale factor through the options at instantiation and later through the UI's
   options interface: the window follows it times the user's step, a host resize lands on a
   step, and a state saved meanwhile opens at that step on a screen of 1.0. */
static int runLv2Scale (const char* modulePath, const char* pluginUri)
{
    /* One session carries the whole run: measure the layout at no factor, reopen at 2.0, change to
       1.5 while open, resize from the host, save, then restore into a new instance at 1.0. Each
       step expects sizes computed from the first measurement, so their order matters. */
    Lv2Session s;
    if (openLv2Session (modulePath, pluginUri, &s) != 0)
        return 1;
    if (! instantiateLv2 (&s))
        return fail ("the plug-in did not instantiate");
    if (! openParentWindow())
        return fail ("no parent window");

    /* No factor: the layout's size, once the instrument has loaded. */
    if (! openLv2Ui (&s))
        return fail ("the UI did not instantiate");
    /* Waits a fixed time rather than for a size, as the layout's size is what this step has to
       find out. */
    runFor (2.0, lv2Idle, &s.ui);
    int w = 0, h = 0;
    editorWindowSize (&w, &h);
    if (w <= 0 || h <= 0)
        return fail ("the UI has no window");
    closeLv2Ui (&s);

    setHostScaleFactor (&s.host, 2.0f);
    /* Cleared so that a request left over from the first opening cannot pass for one made at 2.0. */
    lastUiResizeWidth = lastUiResizeHeight = 0;
    if (! openLv2Ui (&s))
        return fail ("the UI did not instantiate at 2.0");
    if (! waitForWindowSize ("ui:scaleFactor 2.0", 2 * w, 2 * h, lv2Idle, &s.ui))
        return 1;
    if (! sameSize (lastUiResizeWidth, lastUiResizeHeight, 2 * w, 2 * h))
        return fail ("at 2.0 the UI did not ask the host for twice its size");

    /* A factor changed while the UI is open. */
    const LV2_Options_Interface* options = s.uiDescriptor->extension_data (LV2_OPTIONS__interface);
    if (options == NULL)
        return fail ("the UI has no options interface");
    /* The second entry, all zeros, ends the array. The float is a compound literal that lives as
       long as the enclosing block, so its address is valid during set. */
    const LV2_Options_Option change[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_UI__scaleFactor), sizeof (float), mapUri (NULL, LV2_ATOM__Float), &(float) { 1.5f } },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    options->set (s.ui.handle, change);
    if (! waitForWindowSize ("ui:scaleFactor set to 1.5", scaledSide (w, 1.5), scaledSide (h, 1.5), lv2Idle, &s.ui))
        return 1;

    /* The host resizes the UI between steps: it ends on the nearest step, times the factor,
       and asks the host for that. */
    const LV2UI_Resize* uiResize = s.uiDescriptor->extension_data (LV2_UI__resize);
    if (uiResize == NULL)
        return fail ("the UI has no resize interface");
    /* 130 % lies between steps and belongs to 125 %. For a layout 600 wide the host offers 600 x
       1.95 = 1170, and the UI has to settle at 600 x 1.25 = 750, times 1.5 = 1125. */
    const int wantedWidth = scaledSide (scaledSide (w, 1.25), 1.5), wantedHeight = scaledSide (scaledSide (h, 1.25), 1.5);
    /* The host's window changes first and the UI is told afterwards, in the order a host's own
       resize takes. */
    XResizeWindow (display, parent, (unsigned) scaledSide (w, 1.3 * 1.5), (unsigned) scaledSide (h, 1.3 * 1.5));
    uiResize->ui_resize (s.ui.handle, scaledSide (w, 1.3 * 1.5), scaledSide (h, 1.3 * 1.5));
    if (! waitForWindowSize ("a host resize to 130 % at 1.5", wantedWidth, wantedHeight, lv2Idle, &s.ui))
        return 1;
    if (! sameSize (lastUiResizeWidth, lastUiResizeHeight, wantedWidth, wantedHeight))
    {
        fprintf (stderr, "FAIL: after a host resize to 130 %% at 1.5 the UI asked for %dx%d, not %dx%d\n",
                 lastUiResizeWidth, lastUiResizeHeight, wantedWidth, wantedHeight);
        return 1;
    }

    /* Empty at first, with value NULL, so that storeProperty may free it without harm. */
    Lv2State state = { 0, 0, 0, 0, NULL };
    const LV2_State_Interface* stateInterface = s.plugin->extension_data (LV2_STATE__interface);
    if (stateInterface == NULL || stateInterface->save (s.instance, storeProperty, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, NULL) != LV2_STATE_SUCCESS)
        return fail ("the plug-in saved no state");
    /* The UI closes before the instance it was given access to is cleaned up. */
    closeLv2Ui (&s);
    s.plugin->cleanup (s.instance);

    /* The state opened on a screen of 1.0: the user's 125 %, nothing of the 1.5. */
    setHostScaleFactor (&s.host, 1.0f);
    /* The factor is already back at 1.0 here, so neither the new instance nor its UI is made with
       the old one. */
    if (! instantiateLv2 (&s))
        return fail ("the second plug-in did not instantiate");
    if (stateInterface->restore (s.instance, retrieveProperty, &state, 0, NULL) != LV2_STATE_SUCCESS)
        return fail ("the plug-in did not restore its state");
    /* Freed once restore has returned, as retrieveProperty handed out this very memory. */
    free (state.value);
    if (! openLv2Ui (&s))
        return fail ("the second UI did not instantiate");
    /* For a layout 600 wide this is 750. A UI that had saved its window size instead of the step
       would open at 1125. */
    if (! waitForWindowSize ("the restored state at 1.0", scaledSide (w, 1.25), scaledSide (h, 1.25), lv2Idle, &s.ui))
        return 1;

    closeLv2Ui (&s);
    s.plugin->cleanup (s.instance);
    closeParentWindow();
    printf ("lv2-scale: the UI follows the host's factors and keeps the user's step\n");
    return 0;
}

/* ---- VST 3: the few interfaces, as C vtables (non-COM layout: each IID's four 32-bit words
   stored most significant byte first) */

typedef uint8_t Tuid[16];
/* Tests in this program compare with kResultOk rather than with "not negative", because
   kResultFalse is positive and still means no. */
typedef int32_t tresult;
enum { kResultOk = 0, kNoInterface = -1, kResultFalse = 1 };

/* Splits four words into 16 bytes: 0x18C35366 becomes 18 C3 53 66. Interfaces are matched with
   memcmp over these bytes, so a different byte order would make every query fail. */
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
/* A C++ interface seen from C: the object starts with a pointer to a table of functions, and each
   takes the object as its first argument. A derived interface begins with the table of its base,
   written here as a first member, so that a pointer to it also serves as a pointer to the base. */
typedef struct UnknownVtbl
{
    tresult (*queryInterface) (void* self, const Tuid iid, void** object);
    uint32_t (*addRef) (void* self);
    uint32_t (*release) (void* self);
} UnknownVtbl;
struct Unknown { const UnknownVtbl* vtbl; };

/* The plug-in writes this struct through a pointer, so the order and sizes of its fields must
   match what the plug-in was built with. */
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
    /* Slots this host does not call are plain pointers. They have to stay, in this order, because
       the position of each later function depends on them. */
    void* setIoMode, *getBusCount, *getBusInfo, *getRoutingInfo, *activateBus, *setActive;
    tresult (*setState) (void* self, void* stream);
    tresult (*getState) (void* self, void* stream);
} ComponentVtbl;

typedef struct ParameterInfo
{
    uint32_t id;
    /* Titles are 16-bit characters, which is why hasParameterTitled compares them one by one
       instead of using strcmp. */
    uint16_t title[128], shortTitle[128], units[128];
    int32_t stepCount;
    double defaultNormalizedValue;
    int32_t unitId, flags;
} ParameterInfo;

typedef struct EditControllerVtbl
{
    PluginBaseVtbl base;
    /* Unused slots again, kept for the positions of the functions after them. */
    void* setComponentState, *setState, *getState;
    int32_t (*getParameterCount) (void* self);
    tresult (*getParameterInfo) (void* self, int32_t index, ParameterInfo* info);
    void* getParamStringByValue, *getParamValueByString, *normalizedParamToPlain,
        *plainParamToNormalized, *getParamNormalized, *setParamNormalized;
    tresult (*setComponentHandler) (void* self, void* handler);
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
    tresult (*onSize) (void* self, ViewRect* newSize);
    void* onFocus;
    tresult (*setFrame) (void* self, void* frame);
    tresult (*canResize) (void* self);
    tresult (*checkSizeConstraint) (void* self, ViewRect* rect);
} PlugViewVtbl;

typedef struct ContentScaleSupportVtbl
{
    UnknownVtbl unknown;
    tresult (*setContentScaleFactor) (void* self, float factor);
} ContentScaleSupportVtbl;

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

/* Reads the object's first word as a pointer to the given table type. Nothing checks the type:
   naming the wrong one calls whatever function sits at that position. The object still has to be
   passed again as the first argument. */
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

/* Declared before they are filled in, because of a circle: the objects need the tables, the tables
   need the functions, and frameQueryInterface needs the objects. */
static const RunLoopVtbl runLoopVtbl;
static const PlugFrameVtbl plugFrameVtbl;
static struct { const RunLoopVtbl* vtbl; } runLoop = { &runLoopVtbl };
static struct { const PlugFrameVtbl* vtbl; } plugFrame = { &plugFrameVtbl };

/* For objects that are static or owned by the caller. The count is not kept, so a plug-in's
   release frees nothing. */
static uint32_t staticRef (void* self) { (void) self; return 1; }

/* Serves both the frame and the run loop, so either can be asked for the other. Setting the frame
   is therefore enough to let a view find the host's run loop. Unknown interfaces clear the result
   as well as returning an error. */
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
    /* A full table refuses the handler before taking a reference, so there is nothing to undo. */
    if (fdHandlerCount == maxHandlers)
        return kResultFalse;
    /* The reference keeps the handler alive while runFor may call it; unregistering gives it back. */
    retain (handler);
    fdHandlers[fdHandlerCount++] = (FdHandler) { handler, fd };
    return kResultOk;
}

static tresult unregisterEventHandler (void* self, void* handler)
{
    (void) self;
    /* The index stays put after a removal, because the entry moved in has not been looked at yet.
       Removing A from A, B, A first gives A, B, then just B. The reference is released once for
       each entry, matching the one taken at registration. */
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
    /* As with descriptors: refused when full, otherwise held by a reference. The period is
       dropped, as runFor calls timers on each pass. */
    if (timerHandlerCount == maxHandlers)
        return kResultFalse;
    retain (handler);
    timerHandlers[timerHandlerCount++] = handler;
    return kResultOk;
}

static tresult unregisterTimer (void* self, void* handler)
{
    (void) self;
    /* Removes by moving the last entry into the gap and looking at the same index again, as for
       the descriptors. */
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

/* What the plug-in last asked of the frame. */
static ViewRect lastResizeRequest;

/* As hosts do, the frame takes the size the view asks for and tells the view so. */
static tresult resizeView (void* self, void* view, ViewRect* size)
{
    (void) self;
    /* Kept as a copy for runVst3Scale, which checks that the view really asked the frame. It is
       overwritten by the next request and not cleared in between. */
    lastResizeRequest = *size;
    XResizeWindow (display, parent, (unsigned) (size->right - size->left), (unsigned) (size->bottom - size->top));
    /* Happens inside the view's own call to resizeView, so the view receives onSize before its
       request returns. */
    VTBL (view, PlugViewVtbl)->onSize (view, size);
    return kResultOk;
}

static const RunLoopVtbl runLoopVtbl = { { frameQueryInterface, staticRef, staticRef },
                                         registerEventHandler, unregisterEventHandler, registerTimer, unregisterTimer };
static const PlugFrameVtbl plugFrameVtbl = { { frameQueryInterface, staticRef, staticRef }, resizeView };

/* The host's component handler. A host takes edits and restarts on its UI thread alone
   (here the main thread): it counts the calls from any other. */
IID (iidComponentHandler, 0x93A0BEA3u, 0x0BD045DBu, 0x8E890B0Cu, 0xC1E46AC6u);
/* One bit in the flags of restartComponent, with the value 16. */
enum { kParamTitlesChanged = 1 << 4 };

typedef struct ComponentHandlerVtbl
{
    UnknownVtbl unknown;
    tresult (*beginEdit) (void* self, uint32_t id);
    tresult (*performEdit) (void* self, uint32_t id, double value);
    tresult (*endEdit) (void* self, uint32_t id);
    tresult (*restartComponent) (void* self, int32_t flags);
} ComponentHandlerVtbl;

/* main sets this before any module is loaded, so even the earliest callback compares with a valid
   thread. */
static pthread_t hostThread;
/* Atomic because a plug-in may call the handler from several threads at once, and the counting
   itself must not go wrong then. */
static atomic_int callsOffTheHostThread, titleRestarts;

/* Counts instead of failing on the spot, as a callback has no way to end the run;
   checkHandlerCalls reads the total afterwards. */
static void countCall (void)
{
    if (! pthread_equal (pthread_self(), hostThread))
        atomic_fetch_add (&callsOffTheHostThread, 1);
}

static tresult handlerQueryInterface (void* self, const Tuid iid, void** object)
{
    if (memcmp (iid, iidComponentHandler, 16) == 0 || memcmp (iid, iidFUnknown, 16) == 0)
        return *object = self, kResultOk;
    return *object = NULL, kNoInterface;
}

static tresult beginEdit (void* self, uint32_t id) { (void) self, (void) id; countCall(); return kResultOk; }
static tresult performEdit (void* self, uint32_t id, double value) { (void) self, (void) id, (void) value; countCall(); return kResultOk; }
static tresult endEdit (void* self, uint32_t id) { (void) self, (void) id; countCall(); return kResultOk; }

static tresult restartComponent (void* self, int32_t flags)
{
    (void) self;
    countCall();
    /* Flags can arrive combined: 24 is 16 + 8 and still counts as a change of titles. */
    if ((flags & kParamTitlesChanged) != 0)
        atomic_fetch_add (&titleRestarts, 1);
    return kResultOk;
}

static const ComponentHandlerVtbl componentHandlerVtbl = { { handlerQueryInterface, staticRef, staticRef },
                                                           beginEdit, performEdit, endEdit, restartComponent };
static struct { const ComponentHandlerVtbl* vtbl; } componentHandler = { &componentHandlerVtbl };

/* Called at the end of the VST 3 runs, after the plug-in is closed, so that calls made during
   closing are counted too. Returns 1 when there were any, ready to be used as exit status. */
static int checkHandlerCalls (const char* run)
{
    if (atomic_load (&callsOffTheHostThread) != 0)
    {
        printf ("%s: %d component handler calls came from a thread other than the host's\n", run, atomic_load (&callsOffTheHostThread));
        return 1;
    }
    return 0;
}

/* A result other than NULL carries a reference, which the caller must release. */
static void* queryInterface (void* object, const Tuid iid)
{
    void* result = NULL;
    return VTBL (object, UnknownVtbl)->queryInterface (object, iid, &result) == kResultOk ? result : NULL;
}

/* One plug-in: its component and controller, connected. */
typedef struct Vst3Plugin
{
    /* Four references, all released by closeVst3Plugin. The two points are the connection
       interfaces of the component and of the controller. */
    void* component;
    void* controller;
    void* componentPoint;
    void* controllerPoint;
} Vst3Plugin;

typedef struct Vst3Module
{
    /* The loaded library, its factory and the audio class found in it. Several plug-ins can be
       made from one module, as runVst3Scale does, and all of them must be closed before it. */
    void* module;
    int (*moduleExit) (void*);
    void* factory;
    ClassInfo info;
} Vst3Module;

static int openVst3Module (const char* modulePath, Vst3Module* m)
{
    m->module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (m->module == NULL)
        return fail (dlerror());

    typedef int (*ModuleEntry) (void*);
    typedef void* (*GetFactory) (void);
    ModuleEntry moduleEntry = (ModuleEntry) dlsym (m->module, "ModuleEntry");
    /* A missing ModuleExit is tolerated and skipped on closing, whereas the entry and the factory
       function are required. */
    m->moduleExit = (ModuleEntry) dlsym (m->module, "ModuleExit");
    GetFactory getFactory = (GetFactory) dlsym (m->module, "GetPluginFactory");
    /* The module's entry has to succeed before the factory is asked for. It gets the library
       handle and answers 0 on failure. */
    if (moduleEntry == NULL || getFactory == NULL || ! moduleEntry (m->module))
        return fail ("no VST3 module entry");

    m->factory = getFactory();
    if (m->factory == NULL)
        return fail ("no factory");
    const PluginFactoryVtbl* f = VTBL (m->factory, PluginFactoryVtbl);

    int32_t index = 0;
    /* A factory can list several classes, the controller's among them, so the category decides.
       When the loop ends without a match, index equals the class count. */
    for (; index < f->countClasses (m->factory); ++index)
        if (f->getClassInfo (m->factory, index, &m->info) == kResultOk && strcmp (m->info.category, "Audio Module Class") == 0)
            break;
    if (index == f->countClasses (m->factory))
        return fail ("no audio module class");
    return 0;
}

static void closeVst3Module (Vst3Module* m)
{
    /* Releases the factory before the module's exit function runs. The library itself is not
       unloaded. */
    releaseObject (m->factory);
    if (m->moduleExit != NULL)
        m->moduleExit (m->module);
}

/* Builds a plug-in in the order the interfaces need: create and initialize the component, ask it
   for its controller's class, create and initialize that, install the handler, and connect the
   two. Returns 0 on success. */
static int openVst3Plugin (Vst3Module* m, Vst3Plugin* p)
{
    const PluginFactoryVtbl* f = VTBL (m->factory, PluginFactoryVtbl);
    if (f->createInstance (m->factory, (const char*) m->info.cid, (const char*) iidComponent, &p->component) != kResultOk)
        return fail ("no component");
    VTBL (p->component, ComponentVtbl)->base.initialize (p->component, NULL);

    Tuid controllerId;
    if (VTBL (p->component, ComponentVtbl)->getControllerClassId (p->component, controllerId) != kResultOk
        || f->createInstance (m->factory, (const char*) controllerId, (const char*) iidEditController, &p->controller) != kResultOk)
        return fail ("no edit controller");
    VTBL (p->controller, EditControllerVtbl)->base.initialize (p->controller, NULL);
    /* Installed before the two sides are connected, so that calls the connection sets off already
       reach the counting handler. */
    VTBL (p->controller, EditControllerVtbl)->setComponentHandler (p->controller, &componentHandler);

    p->componentPoint = queryInterface (p->component, iidConnectionPoint);
    p->controllerPoint = queryInterface (p->controller, iidConnectionPoint);
    if (p->componentPoint == NULL || p->controllerPoint == NULL)
        return fail ("no connection points");
    /* Each side is told of the other, since a connection made one way lets messages travel in that
       direction only. */
    VTBL (p->componentPoint, ConnectionPointVtbl)->connect (p->componentPoint, p->controllerPoint);
    VTBL (p->controllerPoint, ConnectionPointVtbl)->connect (p->controllerPoint, p->componentPoint);
    return 0;
}

/* Undoes openVst3Plugin: disconnect while both sides still live, release the connection points,
   terminate, then drop the last references. Views must be closed before this. */
static void closeVst3Plugin (Vst3Plugin* p)
{
    VTBL (p->componentPoint, ConnectionPointVtbl)->disconnect (p->componentPoint, p->controllerPoint);
    VTBL (p->controllerPoint, ConnectionPointVtbl)->disconnect (p->controllerPoint, p->componentPoint);
    releaseObject (p->componentPoint);
    releaseObject (p->controllerPoint);
    VTBL (p->controller, EditControllerVtbl)->base.terminate (p->controller);
    VTBL (p->component, ComponentVtbl)->base.terminate (p->component);
    releaseObject (p->controller);
    releaseObject (p->component);
}

static void* openVst3View (Vst3Plugin* p)
{
    void* view = VTBL (p->controller, EditControllerVtbl)->createView (p->controller, "editor");
    /* The frame is set before the view is attached, because the view gets the host's run loop
       through it and may need that as soon as it has a window. */
    if (view != NULL)
        VTBL (view, PlugViewVtbl)->setFrame (view, &plugFrame);
    return view;
}

static int attachVst3View (void* view)
{
    /* The window id is passed as a pointer-sized number, and the type string tells the view to
       read it as an X11 window. */
    return VTBL (view, PlugViewVtbl)->attached (view, (void*) (uintptr_t) parent, "X11EmbedWindowID") == kResultOk;
}

static void closeVst3View (void* view)
{
    const PlugViewVtbl* v = VTBL (view, PlugViewVtbl);
    /* Takes the view out of the window while its frame is still set, so it can unregister its
       handlers from the run loop; only then is the frame cleared and the view released. */
    v->removed (view);
    v->setFrame (view, NULL);
    releaseObject (view);
}

/* A host's memory stream for states. */
IID (iidBStream, 0xC3BF6EA2u, 0x30994752u, 0x9B6BF990u, 0x1EE33E9Bu);
IID (iidContentScaleSupport, 0x65ED9690u, 0x8AC44525u, 0x8AADEF7Au, 0x72EA703Fu);

typedef struct BStreamVtbl
{
    UnknownVtbl unknown;
    tresult (*read) (void* self, void* buffer, int32_t count, int32_t* done);
    tresult (*write) (void* self, void* buffer, int32_t count, int32_t* done);
    tresult (*seek) (void* self, int64_t position, int32_t mode, int64_t* result);
    tresult (*tell) (void* self, int64_t* position);
} BStreamVtbl;

typedef struct MemoryStream
{
    /* The position stays between 0 and size. data is NULL until the first write and belongs to
       whoever holds the stream, who frees it once the plug-in is done. */
    const BStreamVtbl* vtbl;
    unsigned char* data;
    int64_t size, position;
} MemoryStream;

static tresult streamQueryInterface (void* self, const Tuid iid, void** object)
{
    if (memcmp (iid, iidBStream, 16) == 0 || memcmp (iid, iidFUnknown, 16) == 0)
        return *object = self, kResultOk;
    return *object = NULL, kNoInterface;
}

static tresult streamRead (void* self, void* buffer, int32_t count, int32_t* done)
{
    MemoryStream* s = self;
    /* Clips the count to what is left: asking for 10 bytes at position 5 of 8 gives 3. At the end
       it gives 0 and still succeeds, so a reader must look at done. */
    const int64_t n = count < s->size - s->position ? count : s->size - s->position;
    memcpy (buffer, s->data + s->position, (size_t) n);
    s->position += n;
    if (done != NULL)
        *done = (int32_t) n;
    return kResultOk;
}

static tresult streamWrite (void* self, void* buffer, int32_t count, int32_t* done)
{
    MemoryStream* s = self;
    /* Grows just as far as needed; writing over earlier bytes leaves the size and the rest alone.
       With size 8, writing 4 bytes at position 6 makes it 10. The first write passes NULL to
       realloc, which then allocates. */
    if (s->position + count > s->size)
    {
        s->data = realloc (s->data, (size_t) (s->position + count));
        s->size = s->position + count;
    }
    memcpy (s->data + s->position, buffer, (size_t) count);
    s->position += count;
    if (done != NULL)
        *done = count;
    return kResultOk;
}

static tresult streamSeek (void* self, int64_t position, int32_t mode, int64_t* result)
{
    MemoryStream* s = self;
    /* Mode 0 counts from the start, 1 from the current position, and anything else from the end. */
    const int64_t base = mode == 0 ? 0 : mode == 1 ? s->position : s->size;
    /* A target outside the data is refused and the position stays where it was; the end itself is
       allowed. */
    if (base + position < 0 || base + position > s->size)
        return kResultFalse;
    s->position = base + position;
    if (result != NULL)
        *result = s->position;
    return kResultOk;
}

static tresult streamTell (void* self, int64_t* position)
{
    *position = ((MemoryStream*) self)->position;
    return kResultOk;
}

static const BStreamVtbl memoryStreamVtbl = { { streamQueryInterface, staticRef, staticRef }, streamRead, streamWrite, streamSeek, streamTell };

/* Returns 1 when the view took the factor, and 0 when it has no such interface or refused. The
   reference from the query is released either way. */
static int setContentScale (void* view, float factor)
{
    void* support = queryInterface (view, iidContentScaleSupport);
    if (support == NULL)
        return 0;
    const tresult result = VTBL (support, ContentScaleSupportVtbl)->setContentScaleFactor (support, factor);
    releaseObject (support);
    return result == kResultOk;
}

/* getSize and the X window both at the size (when the view is attached). */
static int expectVst3Size (const char* when, void* view, int width, int height, int attached)
{
    ViewRect rect = { 0, 0, 0, 0 };
    /* An unattached view has no X window to measure, so attached decides whether to wait for one.
       Waiting also runs the loop, which gives the view time to settle before getSize is asked. */
    if (attached && ! waitForWindowSize (when, width, height, NULL, NULL))
        return 0;
    VTBL (view, PlugViewVtbl)->getSize (view, &rect);
    if (! sameSize (rect.right - rect.left, rect.bottom - rect.top, width, height))
    {
        fprintf (stderr, "FAIL: %s: getSize gives %dx%d, not %dx%d\n", when, rect.right - rect.left, rect.bottom - rect.top, width, height);
        return 0;
    }
    return 1;
}

/* The host resizes the view as hosts do: the size the view allows, then onSize. */
static void hostResizes (void* view, int width, int height)
{
    ViewRect rect = { 0, 0, width, height };
    /* The view may change the rectangle here, and the host then uses the changed one for its
       window and for onSize, so the size that arrives can differ from the one passed in. */
    VTBL (view, PlugViewVtbl)->checkSizeConstraint (view, &rect);
    XResizeWindow (display, parent, (unsigned) (rect.right - rect.left), (unsigned) (rect.bottom - rect.top));
    VTBL (view, PlugViewVtbl)->onSize (view, &rect);
}

/* Starts a new stream, so the caller must have freed any earlier one. Afterwards its position lies
   behind the bytes written and its data is the caller's to free. An empty state counts as a
   failure. */
static int saveVst3State (Vst3Plugin* p, MemoryStream* state)
{
    *state = (MemoryStream) { &memoryStreamVtbl, NULL, 0, 0 };
    return VTBL (p->component, ComponentVtbl)->getState (p->component, state) == kResultOk && state->size > 0;
}

/* The host's content scale and the user's size step together: the window is the layout's size
   times both; host resizes land on a step; the state keeps the user's step alone. */
static int runVst3Scale (const char* modulePath)
{
    /* The run goes through factors before and after attaching, compares pictures, checks size
       limits and resizes, then saves and reopens the state. Factor and step both live on in the
       view from one part to the next, so each part relies on how the previous one left them. */
    Vst3Module module;
    Vst3Plugin plugin;
    if (openVst3Module (modulePath, &module) != 0 || openVst3Plugin (&module, &plugin) != 0)
        return 1;
    if (! openParentWindow())
        return fail ("no parent window");
    parkPointer();

    void* view = openVst3View (&plugin);
    if (view == NULL)
        return fail ("no editor view");
    ViewRect natural;
    /* Asked before any factor is set, so this is the layout's plain size, from which all later
       expectations are computed. */
    VTBL (view, PlugViewVtbl)->getSize (view, &natural);
    const int w = natural.right - natural.left, h = natural.bottom - natural.top;
    if (w <= 0 || h <= 0)
        return fail ("getSize before attached() gave no size");

    /* A factor given before attached() is the size it opens at. */
    if (! setContentScale (view, 1.5f))
        return fail ("the view has no content scale support, or refused 1.5");
    /* The last argument is 0 because the view has no window yet; getSize alone has to show the
       factor. */
    if (! expectVst3Size ("1.5 before attached()", view, scaledSide (w, 1.5), scaledSide (h, 1.5), 0))
        return 1;
    if (! attachVst3View (view))
        return fail ("the editor did not attach");
    if (! expectVst3Size ("1.5, attached", view, scaledSide (w, 1.5), scaledSide (h, 1.5), 1))
        return 1;
    runFor (2.0, NULL, NULL); /* the instrument loads */

    /* After attached(): the editor asks the frame for the new size. */
    setContentScale (view, 2.0f);
    if (! expectVst3Size ("2.0 after attached()", view, 2 * w, 2 * h, 1))
        return 1;
    if (! sameSize (lastResizeRequest.right - lastResizeRequest.left, lastResizeRequest.bottom - lastResizeRequest.top, 2 * w, 2 * h))
        return fail ("at 2.0 the editor did not ask the frame for twice its size");
    /* The size is right before the painting is, so the loop runs on for a moment ahead of the
       grab. */
    runFor (0.5, NULL, NULL);
    uint32_t* byHost = grabEditor (2 * w, 2 * h);

    setContentScale (view, 1.0f);
    if (! expectVst3Size ("back at 1.0", view, w, h, 1))
        return 1;
    runFor (0.5, NULL, NULL);
    uint32_t* atOne = grabEditor (w, h);

    /* The user's 200 % at the host's 1.0 is the same picture as 100 % at 2.0: the double
       resolution art, not the 100 % picture enlarged. */
    hostResizes (view, 2 * w, 2 * h);
    if (! expectVst3Size ("a host resize to 200 %", view, 2 * w, 2 * h, 1))
        return 1;
    /* Again time to paint at the new size before the picture is taken. */
    runFor (0.5, NULL, NULL);
    uint32_t* byStep = grabEditor (2 * w, 2 * h);
    if (byHost == NULL || byStep == NULL || atOne == NULL)
        return fail ("the editor's pixels cannot be read");
    const int differing = differingPixels (byHost, byStep, 2 * w, 2 * h, 48);
    /* Against the 1.0 picture with each pixel doubled, the detail of the art shows (and a
       picture that is blank or not painted yet would not). */
    uint32_t* enlarged = malloc (sizeof (uint32_t) * 4 * (size_t) w * (size_t) h);
    /* Each pixel of the small picture fills a 2x2 block: the pixels at x 6 and 7 both come from x
       3. This is what an editor that merely stretched its 100 % picture would show. */
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            enlarged[y * 2 * w + x] = atOne[(y / 2) * w + x / 2];
    const int detail = differingPixels (enlarged, byStep, 2 * w, 2 * h, 48);
    printf ("vst3-scale: of %d pixels, %d differ between 2.0 x 100 %% and 1.0 x 200 %%, %d between 1.0 x 100 %% doubled and 1.0 x 200 %%\n",
            4 * w * h, differing, detail);
    free (byHost);
    free (byStep);
    free (atOne);
    free (enlarged);
    /* Both limits are shares of the 4 * w * h pixels: at most 0.5 % may differ between the two
       ways to double, and at least 1 % must differ from the stretched picture. For a 600x400
       layout that is 4800 and 9600 of 960000. */
    if (differing > 4 * w * h / 200)
        return fail ("the editor at the host's 2.0 is not the picture of its own 200 %");
    if (detail < 4 * w * h / 100)
        return fail ("the editor at 200 % shows no more detail than at 100 %");

    /* The size check keeps the layout's shape (its shorter side decides) within the smallest
       and largest steps. */
    const struct { int width, height; double percent; } checks[] = {
        { 5 * w, 5 * h, 2.0 }, { w / 4, h / 4, 0.75 }, { 2 * w, 3 * h / 2, 1.5 },
    };
    /* At factor 1.0, five times the layout is cut to 200 % and a quarter of it raised to 75 %.
       Twice the width with one and a half times the height gives 150 %, since the height is the
       tighter side. */
    for (size_t i = 0; i < sizeof checks / sizeof checks[0]; ++i)
    {
        ViewRect rect = { 0, 0, checks[i].width, checks[i].height };
        VTBL (view, PlugViewVtbl)->checkSizeConstraint (view, &rect);
        const int wantedWidth = scaledSide (w, checks[i].percent), wantedHeight = scaledSide (h, checks[i].percent);
        if (! sameSize (rect.right - rect.left, rect.bottom - rect.top, wantedWidth, wantedHeight))
        {
            fprintf (stderr, "FAIL: checkSizeConstraint turned %dx%d into %dx%d, not %dx%d\n", checks[i].width, checks[i].height,
                     rect.right - rect.left, rect.bottom - rect.top, wantedWidth, wantedHeight);
            return 1;
        }
    }

    /* A host resize between steps ends on the nearest step, which the frame is asked for. */
    hostResizes (view, scaledSide (w, 1.6), scaledSide (h, 1.6));
    /* 160 % lies between steps, and 150 % is the one it must end on. For a layout 600 wide the
       host offers 960 and the view goes to 900. */
    if (! expectVst3Size ("a host resize to 160 %", view, scaledSide (w, 1.5), scaledSide (h, 1.5), 1))
        return 1;
    if (! sameSize (lastResizeRequest.right - lastResizeRequest.left, lastResizeRequest.bottom - lastResizeRequest.top, scaledSide (w, 1.5), scaledSide (h, 1.5)))
        return fail ("after a host resize to 160 % the editor did not ask the frame for 150 %");

    /* Host factor times the user's step; the state keeps the step. */
    setContentScale (view, 1.25f);
    /* The step is rounded first and the factor applied to the result: 600 becomes 900, then 1125. */
    if (! expectVst3Size ("1.25 at 150 %", view, scaledSide (scaledSide (w, 1.5), 1.25), scaledSide (scaledSide (h, 1.5), 1.25), 1))
        return 1;
    MemoryStream saved;
    if (! saveVst3State (&plugin, &saved))
        return fail ("getState failed");
    /* The state must hold 150 and not 187 or 188, which the window's size compared with the layout
       would suggest. */
    if (sizeStepOfState (saved.data, (size_t) saved.size) != 150)
    {
        fprintf (stderr, "FAIL: saved at 1.25 x 150 %%, the state keeps %d %%\n", sizeStepOfState (saved.data, (size_t) saved.size));
        return 1;
    }

    /* A host resize at 2.0 to twice the layout is the user's 100 %. */
    setContentScale (view, 2.0f);
    /* The same window size meant 200 % earlier, when the factor was 1.0. Here the factor accounts
       for all of it, so the step left over is 100 %. */
    hostResizes (view, 2 * w, 2 * h);
    if (! expectVst3Size ("a host resize at 2.0 to twice the layout", view, 2 * w, 2 * h, 1))
        return 1;
    MemoryStream atHundred;
    if (! saveVst3State (&plugin, &atHundred) || sizeStepOfState (atHundred.data, (size_t) atHundred.size) != 100)
        return fail ("a state saved at 2.0 x 100 % does not keep 100 %");
    free (atHundred.data);
    closeVst3View (view);
    runFor (0.2, NULL, NULL);

    /* The project opened again on a screen of 1.0: the user's 150 %, nothing of the 1.25. */
    Vst3Plugin second;
    /* Made from the same module while the first plug-in is still open, so the two exist side by
       side until the end. */
    if (openVst3Plugin (&module, &second) != 0)
        return 1;
    /* Saving left the position at the end, where a read would give nothing. */
    saved.position = 0;
    if (VTBL (second.component, ComponentVtbl)->setState (second.component, &saved) != kResultOk)
        return fail ("setState refused the saved state");
    free (saved.data);
    view = openVst3View (&second);
    if (view == NULL)
        return fail ("no editor view for the second instance");
    /* Set before attaching, so the editor's first size already comes from the restored step and
       this factor. */
    setContentScale (view, 1.0f);
    if (! attachVst3View (view))
        return fail ("the second editor did not attach");
    if (! expectVst3Size ("the restored state at 1.0", view, scaledSide (w, 1.5), scaledSide (h, 1.5), 1))
        return 1;
    closeVst3View (view);
    runFor (0.2, NULL, NULL);

    /* And on a screen of 2.0, the step times the factor from its first size on. */
    view = openVst3View (&second);
    /* The order of the tests matters: without a view neither of the later calls is made, and the
       factor is in place before the view is attached. */
    if (view == NULL || ! setContentScale (view, 2.0f) || ! attachVst3View (view))
        return fail ("the second editor did not open at 2.0");
    /* For a layout 600 wide, the 900 of the step doubled is 1800. */
    if (! expectVst3Size ("the restored state at 2.0", view, 2 * scaledSide (w, 1.5), 2 * scaledSide (h, 1.5), 1))
        return 1;
    closeVst3View (view);
    runFor (0.2, NULL, NULL);
    closeParentWindow();

    /* Both plug-ins close before the module whose factory made them. */
    closeVst3Plugin (&second);
    closeVst3Plugin (&plugin);
    closeVst3Module (&module);
    if (checkHandlerCalls ("vst3-scale") != 0)
        return 1;
    printf ("vst3-scale: the editor follows the host's factors and keeps the user's step\n");
    return 0;
}

/* Whether a parameter's title reads title (ASCII). */
static int hasParameterTitled (Vst3Plugin* p, const char* title)
{
    /* Returns 1 as soon as one parameter matches. Titles are read from the controller on each
       call, so asking again shows later changes. */
    const EditControllerVtbl* c = VTBL (p->controller, EditControllerVtbl);
    for (int32_t index = 0; index < c->getParameterCount (p->controller); ++index)
    {
        ParameterInfo info;
        /* Cleared first, so a title the plug-in leaves unset reads as empty and not as the
           previous parameter's. */
        memset (&info, 0, sizeof (info));
        if (c->getParameterInfo (p->controller, index, &info) != kResultOk)
            continue;
        size_t i = 0;
        /* Stops at the first difference or at the end of the wanted title. Both must end there:
           "Group 1 Gain" does not match a title that goes on after it. The cast through unsigned
           char keeps a char from being extended with its sign. */
        while (title[i] != 0 && info.title[i] == (uint16_t) (unsigned char) title[i])
            ++i;
        if (title[i] == 0 && info.title[i] == 0)
            return 1;
    }
    return 0;
}

static int runVst3Titles (const char* modulePath)
{
    /* Checks in two halves, first without an editor and then with one. The second half means
       something only because the first has shown that the numbered titles were still in place. */
    Vst3Module module;
    Vst3Plugin plugin;
    if (openVst3Module (modulePath, &module) != 0 || openVst3Plugin (&module, &plugin) != 0)
        return 1;

    /* No editor: the framework runs its messages on a thread of its own, whence no title change may come. */
    runFor (3.0, NULL, NULL);
    /* The old title has to be there and the host must not have been told of a change. Either sign
       alone would show that the names were applied too early. */
    if (! hasParameterTitled (&plugin, "Group 1 Gain") || atomic_load (&titleRestarts) != 0)
        return fail ("the titles changed while the host ran no editor");

    if (! openParentWindow())
        return fail ("no parent window");
    void* view = openVst3View (&plugin);
    if (view == NULL || ! attachVst3View (view))
        return fail ("the editor did not attach");
    /* Looks again every 0.05 s, for up to 5 s, and stops once both names have arrived. The loop
       inside runFor is what lets the plug-in work on the host's thread. */
    for (int tick = 0; tick < 100 && ! (hasParameterTitled (&plugin, "Tines Gain") && hasParameterTitled (&plugin, "Key release Gain")); ++tick)
        runFor (0.05, NULL, NULL);
    /* The third group is expected to keep its numbered title, so the names must reach the groups
       they belong to and leave this one alone. */
    if (! hasParameterTitled (&plugin, "Tines Gain") || ! hasParameterTitled (&plugin, "Key release Gain")
        || ! hasParameterTitled (&plugin, "Group 3 Gain"))
        return fail ("the group parameters did not take the demo's group names");
    /* The new titles alone are not enough: a host rereads them when restartComponent tells it to,
       so that call must have come as well. */
    if (atomic_load (&titleRestarts) == 0)
        return fail ("the host was not told of the new titles");
    closeVst3View (view);
    closeParentWindow();

    closeVst3Plugin (&plugin);
    closeVst3Module (&module);
    if (checkHandlerCalls ("vst3-titles") != 0)
        return 1;
    printf ("vst3-titles: the group parameters took the demo's group names on the host's thread\n");
    return 0;
}

static int runVst3 (const char* modulePath)
{
    Vst3Module module;
    Vst3Plugin plugin;
    if (openVst3Module (modulePath, &module) != 0 || openVst3Plugin (&module, &plugin) != 0)
        return 1;

    /* The plug-in stays open throughout, while each cycle has a parent window and a view of its
       own. */
    for (int cycle = 0; cycle < editorCycles; ++cycle)
    {
        if (! openParentWindow())
            return fail ("no parent window");
        void* view = openVst3View (&plugin);
        if (view == NULL)
            return fail ("no editor view");
        if (! attachVst3View (view))
            return fail ("the editor did not attach");
        runFor (1.0, NULL, NULL);
        closeVst3View (view);
        /* Gives the plug-in time to finish closing before its former parent window is destroyed. */
        runFor (0.2, NULL, NULL);
        closeParentWindow();
    }

    closeVst3Plugin (&plugin);
    closeVst3Module (&module);
    return checkHandlerCalls ("vst3");
}

int main (int argc, char** argv)
{
    /* A mode and a module path are needed by all formats. The LV2 modes also need the URI, and
       without it they end as an unknown format. */
    if (argc < 3)
        return fail ("usage: bare_x_editor_host vst2|vst3|vst3-scale|vst3-titles|lv2|lv2-scale MODULE [URI]");

    /* Must come before any module is loaded, since countCall measures every handler call against
       it. */
    hostThread = pthread_self();
    /* Uses the server DISPLAY names. No error handler is installed here, so Xlib's default one
       stays in force for the host. */
    display = XOpenDisplay (NULL);
    if (display == NULL)
        return fail ("cannot open the display");

    int result;
    if (strcmp (argv[1], "vst2") == 0)
        result = runVst2 (argv[2]);
    else if (strcmp (argv[1], "vst3") == 0)
        result = runVst3 (argv[2]);
    else if (strcmp (argv[1], "vst3-scale") == 0)
        result = runVst3Scale (argv[2]);
    else if (strcmp (argv[1], "vst3-titles") == 0)
        result = runVst3Titles (argv[2]);
    else if (strcmp (argv[1], "lv2") == 0 && argc == 4)
        result = runLv2 (argv[2], argv[3]);
    else if (strcmp (argv[1], "lv2-scale") == 0 && argc == 4)
        result = runLv2Scale (argv[2], argv[3]);
    else
        result = fail ("unknown format");

    /* A failure leaves the plug-in as it was: no leak reports over the message. */
    if (result != 0)
    {
        /* _exit skips the flushing of stdio as well as the exit handlers, so messages printed to
           stdout, such as the one from checkHandlerCalls, would be lost without this. */
        fflush (stdout);
        _exit (1);
    }
    /* Modes with a dash in their name print a success line of their own and do not run the editor
       cycles, so this line is for vst2, vst3 and lv2. */
    if (strchr (argv[1], '-') == NULL)
        printf ("%s: %d editor cycles without an X error\n", argv[1], editorCycles);
    XCloseDisplay (display);
    return result;
}
