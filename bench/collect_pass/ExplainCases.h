#pragma once

// tarn-rules explain against a collection pass over the installation workload:
// N installations (default 1,000) of 10 process files each, every one resolved
// through a path variable and the mapping file, every file with a content of its
// own, signed by "Tarn Vendor A". For the rules without signer names and with the
// files' signer named, each round runs a pass and explain (the dry run and its
// --json document, as the command makes it) in processes of their own, each
// twice: first in the fresh process, then again with the verdicts of the first
// remembered (the process-wide verdict cache). The figures are medians over the
// rounds, with explain as a ratio to the pass (target: 1.2 at most).
//
//   collect_pass_bench explain [N] [ROUNDS]     (ROUNDS default 5)
//
// The children are this program, run as "explain-child pass|explain".
int RunExplainCases(int argc, char** argv);
