// SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// fwimage: makes, inspects and checks firmware images in the release format.
//
//   fwimage make  --pages LIST [--seed N] [--in-order] [--bit31 LIST] [--version TEXT] -o FILE
//   fwimage info  FILE
//   fwimage check FILE [--digest HEX | --digest-file FILE.sha256]
//
// check runs exactly the program's image check and exits 0, or 2 naming the first
// check that failed. Bad input gives one line on stderr and exit 1.

#include "ImageMaker.h"

#include "upgrade/FirmwareImage.h"

#include <iostream>

namespace
{
    // fwimage's command-line front end. main strips the command word and dispatches to make, info
    // or check, and each of these reads its remaining arguments. error and usage both return 1, so
    // callers return them directly; only check returns 2, when the image check rejects the file.
    // make validates a recipe with checkRecipe and writes the result of makeImage. info prints the
    // header and every record with its stored and recomputed page CRC without judging the image.
    // check hands the file and a digest to FirmwareImage::loadAndVerify.
    int usage()
    {
        std::cerr << "usage: fwimage make --pages LIST [--seed N] [--in-order] [--bit31 LIST] [--version TEXT] -o FILE\n"
                     "       fwimage info FILE\n"
                     "       fwimage check FILE [--digest HEX | --digest-file FILE]\n";
        return 1;
    }

    int error (const juce::String& text)
    {
        std::cerr << "fwimage: " << text << "\n";
        return 1;
    }

    juce::String hex (juce::uint32 value)
    {
        // Padded to eight digits, so 0x1a prints as 0x0000001a.
        return "0x" + juce::String::toHexString ((int) value).paddedLeft ('0', 8);
    }

    bool readFile (const juce::String& path, juce::MemoryBlock& block, juce::String& problem)
    {
        // Relative paths resolve against the working directory.
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));

        if (! file.existsAsFile())
        {
            problem = "no such file: " + path;
            return false;
        }

        if (! file.loadFileAsData (block))
        {
            problem = "cannot read " + path;
            return false;
        }

        return true;
    }

    // make's options, read into the recipe and the output file's path: 0, or the exit
    // code of the message already printed.
    int readMakeOptions (const juce::StringArray& args, ImageRecipe& recipe, juce::String& output)
    {
        juce::String problem;
        bool havePages = false;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            // value() consumes the next argument by advancing i; when the option is last it
            // returns an empty string, so a trailing "-o" leaves output empty and ends in usage.
            auto value = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };

            if (arg == "--pages")
            {
                // parsePageList clears its list, so a repeated --pages replaces the earlier one,
                // while repeated --bit31 options accumulate.
                if (! parsePageList (value(), recipe.pages, problem))
                    return error (problem);

                havePages = true;
            }
            else if (arg == "--seed")
            {
                const auto text = value();

                // Nine digits at most keeps the number below 2^32, so the cast to uint32 never
                // wraps.
                if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
                    return error ("--seed takes a whole number");

                recipe.seed = (juce::uint32) text.getLargeIntValue();
            }
            else if (arg == "--in-order") recipe.shuffleRecords = false;
            else if (arg == "--version") recipe.version = value();
            else if (arg == "-o") output = value();
            else if (arg == "--bit31")
            {
                std::vector<juce::uint32> pages;

                if (! parsePageList (value(), pages, problem))
                    return error (problem);

                recipe.pagesWithBit31.insert (pages.begin(), pages.end());
            }
            else
                return usage();
        }

        // Both --pages and -o are required; every other option has a default in ImageRecipe.
        if (! havePages || output.isEmpty())
            return usage();

        return 0;
    }

    int make (const juce::StringArray& args)
    {
        ImageRecipe recipe;
        juce::String output;

        // A nonzero code means readMakeOptions has already printed its message.
        if (const auto code = readMakeOptions (args, recipe, output); code != 0)
            return code;

        const auto problem = checkRecipe (recipe);

        if (problem.isNotEmpty())
            return error (problem);

        const auto image = makeImage (recipe);
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (output));

        if (! file.replaceWithData (image.getData(), image.getSize()))
            return error ("cannot write " + output);

        std::cout << output << ": " << image.getSize() << " bytes, " << recipe.pages.size()
                  << " records, sha256 " << sha256Hex (image) << "\n";
        return 0;
    }

    int info (const juce::String& path)
    {
        juce::MemoryBlock image;
        juce::String problem;

        if (! readFile (path, image, problem))
            return error (problem);

        // This is checked before the page count is read, so that imageWord stays inside the block.
        if (image.getSize() < FirmwareImage::imageSizeFor (0))
            return error (path + " is " + juce::String (image.getSize()) + " bytes, shorter than the 28-byte minimum");

        const auto numPages = imageWord (image, FirmwareImage::pageCountOffset);
        const auto expectedSize = FirmwareImage::imageSizeFor (numPages);

        // The size must match exactly, so the record reads and the image CRC offset below stay
        // within the file.
        if (expectedSize != image.getSize())
            return error ("page count " + juce::String (numPages) + " needs " + juce::String (expectedSize)
                          + " bytes but the file has " + juce::String (image.getSize()));

        std::cout << "size:        " << image.getSize() << " bytes\n"
                  << "sha256:      " << sha256Hex (image) << "\n"
                  << "page count:  " << numPages << "\n"
                  << "format:      " << (imageWord (image, FirmwareImage::formatAndVersionOffset) & 0xffff) << "\n"
                  << "version:     " << hex (imageWord (image, FirmwareImage::formatAndVersionOffset) >> 16) << "\n";

        std::cout << "records (stored order): record, page, bit 31, stored CRC, computed CRC\n";

        for (juce::uint32 record = 0; record < numPages; ++record)
        {
            const auto offset = FirmwareImage::recordOffset (record);
            const auto word = imageWord (image, offset + FirmwareImage::pageWordOffset);
            std::array<juce::uint32, FirmwareImage::wordsPerPage> data;

            for (size_t i = 0; i < data.size(); ++i)
                data[i] = imageWord (image, offset + FirmwareImage::pageDataOffset + 4 * i);

            const auto computed = wordCrc32 (data.data(), data.size());
            const auto stored = imageWord (image, offset + FirmwareImage::pageCrcOffset);

            // The page number is masked out of the page word, and bit 31 is shown as its own
            // column.
            std::cout << juce::String (record).paddedLeft (' ', 4) << "  "
                      << juce::String (word & FirmwareImage::pageNumberMask).paddedLeft (' ', 10) << "  "
                      << ((word & 0x80000000u) != 0 ? "1" : "0") << "  " << hex (stored) << "  " << hex (computed)
                      << (stored == computed ? "" : "  MISMATCH") << "\n";
        }

        // Only the stored image CRC is printed; it is not recomputed here.
        std::cout << "image CRC:   " << hex (imageWord (image, FirmwareImage::imageCrcOffset (numPages))) << "\n";
        return 0;
    }

    int check (const juce::String& path, const juce::StringArray& options)
    {
        juce::MemoryBlock image;
        juce::String problem;

        if (! readFile (path, image, problem))
            return error (problem);

        // Without a digest option, the file's own hash is used, so the digest always matches and
        // only the other checks can fail.
        auto digest = sha256Hex (image);

        if (options.size() == 2 && options[0] == "--digest")
            digest = options[1].trim();
        else if (options.size() == 2 && options[0] == "--digest-file")
        {
            juce::MemoryBlock digestFile;

            if (! readFile (options[1], digestFile, problem))
                return error (problem);

            // Takes the first space-separated token, which fits a line such as "HEX  name".
            digest = digestFile.toString().trim().upToFirstOccurrenceOf (" ", false, false);
        }
        else if (! options.isEmpty())
            return usage();

        FirmwareImage firmware;

        // A nonzero result means failure, and lastFailedCheck names the check that failed.
        if (firmware.loadAndVerify (image.getData(), image.getSize(), digest) != 0)
        {
            std::cout << "FAILED: " << FirmwareImage::describe (firmware.lastFailedCheck) << "\n";
            return 2;
        }

        std::cout << "OK: " << firmware.pageCount << " records\n";
        return 0;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    // Arguments are read as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.isEmpty())
        return usage();

    const auto command = args[0];
    args.remove (0);

    if (command == "make")
        return make (args);

    // info with other than one argument, and check with none, fall through to the unknown-command
    // line below.
    if (command == "info" && args.size() == 1)
        return info (args[0]);

    if (command == "check" && ! args.isEmpty())
    {
        const auto path = args[0];
        args.remove (0);
        return check (path, args);
    }

    std::cerr << "fwimage: unknown command \"" << command << "\" (make, info or check; run without arguments for usage)\n";
    return 1;
}
