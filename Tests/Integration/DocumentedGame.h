// The games Docs/GameFormat.md writes out in full, read back from the document as a reader copies
// them: under one "## " heading, every fenced block opened with "```<language> file=<path>" is a
// file of the game folder, and every block opened with "```sh" alone is a command the reader runs
// in the folder that holds the game folder. A test writes those files and runs those commands, so
// the document cannot drift from what the tools and the player read.
#pragma once

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace integration {

struct DocumentedGame
{
    std::vector<std::pair<std::string, std::string>> files; // path in the game folder, text
    std::vector<std::string> commands;                      // the text of each "```sh" block
    bool found = false;                                     // the heading is in the document
    bool unclosed = false;                                  // a block of the section never closed
};

// The section of `document` under the heading line "## <heading>", up to the next "## " line.
inline DocumentedGame ReadDocumentedGame(const std::string& document, const std::string& heading)
{
    DocumentedGame game;
    std::ifstream doc(document);
    const std::string fileFence = " file=";
    std::string line, file, text;
    bool inSection = false, inBlock = false, isCommand = false, isFile = false;
    while (std::getline(doc, line))
    {
        if (!inBlock && line.rfind("## ", 0) == 0)
        {
            inSection = line == "## " + heading;
            game.found = game.found || inSection;
            continue;
        }
        if (!inSection)
            continue;
        if (!inBlock && line.rfind("```", 0) == 0 && line.size() > 3)
        {
            const size_t at = line.find(fileFence);
            isFile = at != std::string::npos;
            isCommand = line == "```sh";
            file = isFile ? line.substr(at + fileFence.size()) : std::string();
            text.clear();
            inBlock = true;
        }
        else if (inBlock && line == "```")
        {
            if (isFile)
                game.files.emplace_back(file, text);
            else if (isCommand)
                game.commands.push_back(text);
            inBlock = false;
        }
        else if (inBlock)
            text += line + "\n";
    }
    game.unclosed = inBlock;
    return game;
}

} // namespace integration
