#include "tests/editor/EditorTestSupport.h"

#include "editor/CPlayerGUI.h"
#include "engine/MInstrument.h"

#include <memory>

namespace orvello::test
{
namespace
{
class SnapshotTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        engine = std::make_unique<MInstrument>();
        panel = std::make_unique<CPlayerGUI> (engine.get());
    }
    void TearDown() override
    {
        panel.reset();
        engine.reset();
        EditorTest::TearDown();
    }

    std::unique_ptr<MInstrument> engine;
    std::unique_ptr<CPlayerGUI> panel;
};

TEST_F (SnapshotTest, DefaultPanelWithTheBuiltInArt)
{
    ASSERT_TRUE (panel->buildFromLayout());
    expectMatchesGolden (snapshot (*panel), "default-panel");
    expectMatchesGolden (snapshot (*panel, 2.0f), "default-panel-2x");
}
} // namespace
} // namespace orvello::test
