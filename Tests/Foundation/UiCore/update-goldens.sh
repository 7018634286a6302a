#!/bin/sh
# Rewrites the UI core goldens in Golden/ from the CPU reference rasteriser. Run it by hand after a
# deliberate change to what the UI draws, look at the images, and commit them with it.
# Usage: Tests/Foundation/UiCore/update-goldens.sh [build dir, default build/release]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$root/Tests/Foundation/UiCore/Golden"
ENGINE_WRITE_UI_GOLDENS=1 "$build/Tests/Foundation/UiCore/foundation_ui_core_tests" --gtest_filter='UiFirstFrame.Golden*:UiFirstFrameStyled.Golden*:UiSvgIcons.Golden*:UiDrawables.Golden*:UiModalPopup.Golden*:UiLabels.Golden*:UiContextMenuFrame.Golden*:UiButtonsPage.Golden*:UiDialogFrame.Golden*:UiRanges.Golden*:UiTextFields.Golden*:UiListsFrame.Golden*:UiGridTreeFrame.Golden*:UiGallery.Golden*:UiHudLabel.Golden*'
