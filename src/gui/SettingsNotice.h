#pragma once

class QWidget;

// Tells the user, in a message box through the dialog seam, that the settings file found at start is there but
// cannot be used (a folder, a pipe, a device, too large, unreadable), so that the session's settings are lost
// knowingly, never silently. Shows nothing when the settings file is fine.
void ShowSettingsNotice(QWidget* parent);
