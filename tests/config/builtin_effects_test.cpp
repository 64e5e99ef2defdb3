// The built-in effects' parameter tables, from which the record, the effects and the effects page
// are all made: a row that collides with another or that its slider cannot show would only come
// to light in a saved project or on the page.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "config/builtin_effects.h"

namespace zentavo::config {
namespace {

TEST(BuiltinEffectTables, EveryTypeOnceWithNamesAndKeysThatNeverCollide) {
    std::set<EffectType> types;
    std::set<std::string> handles, keys;
    std::set<std::size_t> switches;
    for (const EffectSpec& effect : EFFECT_SPECS) {
        EXPECT_TRUE(types.insert(effect.type).second) << effect.handle;
        EXPECT_TRUE(handles.insert(effect.handle).second) << effect.handle;
        EXPECT_EQ(&effect_spec(effect.type), &effect) << effect.handle;
        ASSERT_LT(effect.switch_index, EFFECT_SWITCH_KEYS.size()) << effect.handle;
        switches.insert(effect.switch_index);
        std::set<std::string> params;
        for (const EffectParamSpec& p : effect.params) {
            EXPECT_TRUE(params.insert(p.param).second) << effect.handle << ": " << p.param;
            if (p.saved()) {
                EXPECT_TRUE(keys.insert(p.key).second) << p.key;
            }
        }
    }
    EXPECT_EQ(types.size(), EFFECT_TYPE_COUNT);
    EXPECT_EQ(switches.size(), EFFECT_SWITCH_KEYS.size()) << "a switch that no effect belongs to";
    EXPECT_EQ(keys.size(), EFFECT_PARAM_KEYS.size());
}

TEST(BuiltinEffectTables, EverySliderIsSavedAndCanShowItsDefault) {
    for (const EffectSpec& effect : EFFECT_SPECS)
        for (const EffectParamSpec& p : effect.params) {
            if (!p.has_slider()) continue;
            SCOPED_TRACE(std::string(effect.handle) + ": " + p.param);
            EXPECT_TRUE(p.saved()) << "a slider whose setting the project forgets";
            EXPECT_LT(p.min, p.max);
            ASSERT_GT(p.scale, 0.0);
            const long position = std::lround(p.default_value * p.scale);
            EXPECT_GE(position, p.min);
            EXPECT_LE(position, p.max);
        }
}

}  // namespace
}  // namespace zentavo::config
