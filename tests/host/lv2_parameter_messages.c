/* What an LV2 host without JUCE learns of the parameters: it instantiates and activates the
   plug-in, runs a few blocks, and prints each patch:Set message of the plug-in's event output
   as "PROPERTY_URI VALUE", one a line, in the order they came.
     lv2_parameter_messages MODULE.so PLUGIN_URI PORT_COUNT EVENT_IN EVENT_OUT ENABLED
   (the port indices as the plug-in's TTL gives them; the other ports get float buffers). */

#define _GNU_SOURCE
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv2_c_host.h"

/* Loads the module, finds the descriptor whose URI matches, and drives one instance through
   instantiate, connect_port, activate, run, deactivate and cleanup. The host and the plug-in share
   the URID table behind mapUri, so types and properties in the event output can be compared as
   plain integers and turned back into URIs for printing. Each block hands over an empty input
   sequence and a fresh output chunk, then walks what the plug-in wrote. Failures before activation
   go through fail and end the process with 1. */
enum { blockSize = 256, blocks = 4, eventCapacity = 1 << 16, maxPorts = 64 };

/* Returns the exit status, so that main can report and leave in one statement. */
static int fail (const char* what)
{
    fprintf (stderr, "FAIL: %s\n", what);
    return 1;
}

int main (int argc, char** argv)
{
    if (argc != 7)
        return fail ("usage: lv2_parameter_messages MODULE URI PORT_COUNT EVENT_IN EVENT_OUT ENABLED");
    const char* modulePath = argv[1];
    const char* pluginUri = argv[2];
    const uint32_t portCount = (uint32_t) atoi (argv[3]);
    const uint32_t eventIn = (uint32_t) atoi (argv[4]);
    const uint32_t eventOut = (uint32_t) atoi (argv[5]);
    const uint32_t enabled = (uint32_t) atoi (argv[6]);
    /* The port number indexes buffers, which has maxPorts rows, so a count of 64 (ports 0 to 63)
       is the largest that fits. */
    if (portCount == 0 || portCount > maxPorts)
        return fail ("port count");

    void* module = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL)
        return fail (dlerror());
    LV2_Descriptor_Function entry = (LV2_Descriptor_Function) dlsym (module, "lv2_descriptor");
    const LV2_Descriptor* plugin = NULL;
    /* The descriptor function returns NULL past its last index, so plugin ends up NULL when
       nothing matches, and also when the symbol is missing. */
    for (uint32_t i = 0; entry != NULL && (plugin = entry (i)) != NULL; ++i)
        if (strcmp (plugin->URI, pluginUri) == 0)
            break;
    if (plugin == NULL)
        return fail ("plug-in not found");

    char bundle[4096];
    snprintf (bundle, sizeof bundle, "%s", modulePath);
    char* slash = strrchr (bundle, '/');
    if (slash == NULL)
        return fail ("module path has no folder");
    /* Cuts after the slash, since LV2 wants the bundle path with its trailing separator: "/a/b.so"
       becomes "/a/". */
    slash[1] = '\0';

    HostFeatures host;
    initHostFeatures (&host, blockSize);
    LV2_Handle instance = plugin->instantiate (plugin, 48000.0, bundle, host.list);
    if (instance == NULL)
        return fail ("the plug-in did not instantiate");

    static float buffers[maxPorts][blockSize];
    static _Alignas (8) uint8_t input[eventCapacity];
    static _Alignas (8) uint8_t output[eventCapacity];
    /* The buffers are static and so start at zero; a control port reads the first float of its
       row. */
    for (uint32_t port = 0; port < portCount; ++port)
        plugin->connect_port (instance, port, port == eventIn ? (void*) input : port == eventOut ? (void*) output : buffers[port]);
    buffers[enabled][0] = 1.0f;

    const LV2_URID sequenceType = mapUri (NULL, LV2_ATOM__Sequence);
    const LV2_URID chunkType = mapUri (NULL, LV2_ATOM__Chunk);
    const LV2_URID patchSet = mapUri (NULL, LV2_PATCH__Set);
    const LV2_URID patchProperty = mapUri (NULL, LV2_PATCH__property);
    const LV2_URID patchValue = mapUri (NULL, LV2_PATCH__value);
    const LV2_URID floatType = mapUri (NULL, LV2_ATOM__Float);

    if (plugin->activate != NULL)
        plugin->activate (instance);

    for (int block = 0; block < blocks; ++block)
    {
        LV2_Atom_Sequence* in = (LV2_Atom_Sequence*) input;
        /* A size of just the sequence body means a valid sequence without events. */
        in->atom.type = sequenceType;
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        /* An empty chunk of the capacity, as hosts hand over an output port. */
        LV2_Atom* out = (LV2_Atom*) output;
        /* Set again before each run, because the plug-in replaces this header with that of its own
           sequence. The size leaves out the header: 65536 - 8 = 65528 bytes. */
        out->type = chunkType;
        out->size = eventCapacity - sizeof (LV2_Atom);

        plugin->run (instance, blockSize);

        const LV2_Atom_Sequence* written = (const LV2_Atom_Sequence*) output;
        /* Still a chunk if the plug-in wrote no sequence in this block. */
        if (written->atom.type != sequenceType)
            continue;
        LV2_ATOM_SEQUENCE_FOREACH (written, event)
        {
            const LV2_Atom_Object* object = (const LV2_Atom_Object*) &event->body;
            if (object->body.otype != patchSet)
                continue;
            /* lv2_atom_object_get leaves a pointer alone when its key is absent, so both must
               start as NULL for the check below. */
            const LV2_Atom* property = NULL;
            const LV2_Atom* value = NULL;
            lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
            if (property == NULL || value == NULL || value->type != floatType)
                continue;
            printf ("%s %g\n", unmapUri (((const LV2_Atom_URID*) property)->body), ((const LV2_Atom_Float*) value)->body);
        }
    }

    if (plugin->deactivate != NULL)
        plugin->deactivate (instance);
    plugin->cleanup (instance);
    return 0;
}
