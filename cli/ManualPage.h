#pragma once

// hidfw-cli's manual page, made from its parser and HelpText as --help is, so that the two say the
// same. The page's prose (description, images, environment, files) is written by hand in
// packaging/hidfw-cli.1.in; each line there of the form
//   .\" generated: SECTION
// is replaced by that section, SECTION being one of synopsis, commands, options, exit-status,
// examples and streams. The build writes the page with the hidden option
//   hidfw-cli --manual-page TEMPLATE

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace hidfw::cli {

struct HelpText;

// `text` for troff: backslashes and hyphens escaped, option names in bold.
std::string troffText(std::string_view text);

// The section of the page named `section`, or nullopt when there is none of that name.
std::optional<std::string> manualSection(const CLI::App& program, const HelpText& text,
                                         std::string_view section);

// `page` with each marker line replaced by its section. Throws CLI::ValidationError for a marker
// that names no section.
std::string manualPage(const CLI::App& program, const HelpText& text, std::string_view page);

// Adds the hidden option --manual-page TEMPLATE: it writes the page made from the template file
// to `out` and ends the run with exit status 0; a template that cannot be read or names an unknown
// section is a usage error.
void addManualPageOption(CLI::App& app, const HelpText& text, std::ostream& out);

}  // namespace hidfw::cli
