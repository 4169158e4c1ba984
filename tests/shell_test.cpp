#include "support/station_fixture.h"

TEST_F(StationTest, StartsFramelessWithTitle)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Camera-Arbelon"));
    EXPECT_EQ(window->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    EXPECT_EQ(match_mode, 1);
}
