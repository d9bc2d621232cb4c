/*
 * Runs the tool: installs signal handling, parses the command line into a config, makes a CSV sink
 * over the output root and a converter over both roots, then converts every input path and answers
 * the conversion's exit code after freeing config, sink and converter.
 */
#include "app/busrow_main.h"

#include "app/converter.h"
#include "app/csv_record_sink.h"
#include "app/run_signals.h"
#include "app/tool_config.h"

int busrow_main(int argc, char** argv) {
  int exit_code = 129;
  run_signals_install();
  tool_config* config = tool_config_new();
  // 129 is the answer for every setup failure that does not set its own code.
  if (config == nullptr) return exit_code;
  if (!parse_command_line(config, argc, argv, &exit_code)) {
    tool_config_free(config);
    return exit_code;
  }
  csv_record_sink* sink = csv_record_sink_new(config->output_root);
  if (sink == nullptr) {
    tool_config_free(config);
    return exit_code;
  }
  converter* conv = converter_new(config->input_root, config->output_root, true, &config->options,
                                  &config->passwords, &sink->base);
  if (conv == nullptr) {
    csv_record_sink_free(sink);
    tool_config_free(config);
    return 129;
  }
  exit_code = convert_all(conv, &config->input_paths);
  tool_config_free(config);
  csv_record_sink_free(sink);
  converter_free(conv);
  return exit_code;
}
