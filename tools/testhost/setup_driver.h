// The test host's "setup" action: runs command 3 of a plug-in on the host
// thread with frames served from PNG files or patterns, and drives its modal
// dialog from a second thread with a script of steps, through real window
// messages and real key events. Results are printed as "key: value" lines.
//
//   setup [--fg IMG[,IMG...]] [--bg IMG[,IMG...]] [--frames N] [--fetch-frames N]
//         [--host-size WxH] [--context N] [--record FILE] [--record-out FILE]
//         [--fail-alloc BYTES|#N] [--steps "STEP; STEP; ..."]... [--script FILE]
//         [--timeout SECONDS]
//
// --fail-alloc refuses the plug-in's global allocations of BYTES bytes, or its
// N-th global allocation of the command.
// IMG is a PNG file or a pattern: random:WxH:SEED, solid:WxH:R,G,B, or
// keyed:WxH (a subject on a blue backing, moved right by the frame number).
// Frame f of an input with n pictures is picture f mod n, resampled to the
// size the plug-in asks for. Without steps the dialog is left to a person.
//
// Steps (control ids and client pixels of the setup dialog):
//   click ID | post-click ID | command ID CODE | select ID INDEX
//   scroll ID lineleft|lineright|pageleft|pageright|thumbpos|thumbtrack|endscroll|left|right [POS]
//   settext ID TEXT | lbutton X Y | post-lbutton X Y | lbutton-at ID | post-lbutton-at ID
//   press X Y | post-mousemove X Y | release X Y | drag X0 Y0 X1 Y1 [N]
//   rbutton X Y | mousemove X Y (the message) | pointer X Y (the real pointer)
//   key enter|escape|alt|shift [down|up] | close | wait MS | sync | enable ID | heap-fail
//   text ID | rect ID | dlu X Y W H | template | enabled ID | checked ID | cursel ID | items ID
//   thumb ID | range ID | window | controls | record | renders | frames | cursor | resources | pixel X Y
//   splash | splash-click | filedialog NAME | filedialog-cancel | screenshot FILE.png
// "template" lists the controls of dialog template 1000 (id, class, style, dialog
// units and pixels).
// "heap-fail" makes the plug-in's next malloc, calloc or realloc fail (its
// operator new then throws).
// "enable ID" stands in for the dropper, which enables the sample-driven buttons;
// "lbutton-at ID" presses at the centre of control ID. "press" sends a left
// press without waiting for its handler (the hand and wipe tools loop in it),
// "post-mousemove" posts a move with the button down, "release" posts the
// release and waits for the press to return; "drag" is press, N moves, release.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host_records.h"

using SetupEntryPoint = int32_t(__stdcall*)(int32_t, int32_t, void*);

// Returns the process exit status.
int RunSetupAction(HMODULE plugin, SetupEntryPoint entry, cv::HostRecord& record,
                   const std::vector<std::string>& args);
