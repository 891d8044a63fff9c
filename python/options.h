#pragma once
// The proxy option table as the module shows it: keyword lists, argument
// readers and docstring signatures, all built from the one table in
// pipeline/options.h so that an option is declared in one place.

#include <string>
#include <vector>

#include "pipeline/options.h"
#include "python/args.h"

namespace vorrel::py {

// The parameters of a function taking table options: `positional` (by
// position or keyword, all required), then the keyword-only `before`, the
// names of `options` and `after`.
Signature option_signature(const char* function, std::vector<const char*> positional,
                           std::vector<const char*> before, const std::vector<const OptionSpec*>& options,
                           std::vector<const char*> after);

// The table entries of generate_proxy / proxy_from_path and of the LOD chain.
const std::vector<const OptionSpec*>& proxy_options();
const std::vector<const OptionSpec*>& lod_chain_options();

// Reads the given options into `options`, leaving the others as they are.
// Raises TypeError / OverflowError / ValueError as each option's type demands.
void read_options(const Arguments& arguments, const std::vector<const OptionSpec*>& specs, ProxyOptions& options);

// "name=default" for each option, defaults shown as Python would print them.
std::string options_text(const std::vector<const OptionSpec*>& specs, const ProxyOptions& defaults);

// {name: value} of every table option but the preset name, from `settings`
// (after resolution, so the values a call actually ran with).
Ref settings_dict(const ProxySettings& settings);

// The docstring's "    name: doc" lines of the options, one per entry.
std::string options_doc(const std::vector<const OptionSpec*>& specs);

}  // namespace vorrel::py
