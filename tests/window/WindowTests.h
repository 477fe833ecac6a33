#pragma once
// The Qt Test classes of the window, each run on its own by WindowMain.cpp.

class QApplication;

int RunWindowTest(QApplication &App, int argc, char *argv[]);
int RunHistoryTest(QApplication &App, int argc, char *argv[]);
int RunServiceStarterTest(QApplication &App, int argc, char *argv[]);
int RunRunFeedbackTest(QApplication &App, int argc, char *argv[]);
int RunServiceRecoveryTest(QApplication &App, int argc, char *argv[]);
int RunHistoryKeyboardTest(QApplication &App, int argc, char *argv[]);
int RunKeyboardLookTest(QApplication &App, int argc, char *argv[]);
int RunSettingsPageTest(QApplication &App, int argc, char *argv[]);
