/* What the plain C hosts give an LV2 plug-in: a URID map, and the features a plug-in built on
   the framework asks for at instantiation (the map, bounded blocks and the largest block); its
   UI gets the same options, with the screen's scale factor once the host sets one. */
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static char* hostUris[512];
static uint32_t hostUriCount;

static inline LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    for (uint32_t i = 0; i < hostUriCount; ++i)
        if (strcmp (hostUris[i], uri) == 0)
            return i + 1;
    if (hostUriCount == sizeof (hostUris) / sizeof (hostUris[0]))
        return 0;
    hostUris[hostUriCount] = strdup (uri);
    return ++hostUriCount;
}

static inline const char* unmapUri (LV2_URID urid)
{
    return urid >= 1 && urid <= hostUriCount ? hostUris[urid - 1] : "?";
}

typedef struct
{
    LV2_URID_Map map;
    int32_t maxBlock;
    float scaleFactor;
    LV2_Options_Option options[3];
    LV2_Feature mapFeature, boundedFeature, optionsFeature;
    const LV2_Feature* list[4];
} HostFeatures;

/* Fills features in place (they point into themselves: keep the struct where it is). */
static inline void initHostFeatures (HostFeatures* features, int32_t maxBlock)
{
    memset (features, 0, sizeof (*features));
    features->map.map = mapUri;
    features->maxBlock = maxBlock;
    features->options[0] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__maxBlockLength),
                                                  sizeof (int32_t), mapUri (NULL, LV2_ATOM__Int), &features->maxBlock };
    features->mapFeature = (LV2_Feature) { LV2_URID__map, &features->map };
    features->boundedFeature = (LV2_Feature) { LV2_BUF_SIZE__boundedBlockLength, NULL };
    features->optionsFeature = (LV2_Feature) { LV2_OPTIONS__options, features->options };
    features->list[0] = &features->mapFeature;
    features->list[1] = &features->boundedFeature;
    features->list[2] = &features->optionsFeature;
    features->list[3] = NULL;
}

/* ui:scaleFactor in the options from now on (UIs instantiated later see it). */
static inline void setHostScaleFactor (HostFeatures* features, float scaleFactor)
{
    features->scaleFactor = scaleFactor;
    features->options[1] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_UI__scaleFactor),
                                                  sizeof (float), mapUri (NULL, LV2_ATOM__Float), &features->scaleFactor };
}
