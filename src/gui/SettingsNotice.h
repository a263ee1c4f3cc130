#pragma once

class QWidget;

// Tells the user, in a message box through the dialog seam, that the settings file found at start is there but
// cannot be used (a folder, a pipe, a device, too large, unreadable), so that the session's settings are lost
// knowingly, never silently. Shows nothing when the settings file is fine.
void ShowSettingsNotice(QWidget* parent);

// Writes the settings at the end of the program (FinalizeConfig) and, when they cannot be written (the disk, the
// folder, or a text that would grow past the size the next start accepts), says so once, on the terminal and in a
// message box through the dialog seam; the file stays as it was. False after such a failure.
bool SaveSettingsAtExit();
