// embed_cpp: prints each paragraph of a document with its byte offset, then
// reads the second half again from a bookmark, in a reader of its own, as
// another process would.
//
//   c++ -std=c++17 embed.cpp $(pkg-config --cflags --libs textread) -o embed_cpp
//   ./embed_cpp cafe-windows-1252.txt
#include <iostream>
#include <string>
#include <vector>

#include <textreader/textread.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: embed_cpp FILE\n";
    return 2;
  }
  try {
    textread::Library library;
    textread::Reader reader = library.open(argv[1]);
    std::cout << "encoding " << reader.detection().encoding << '\n';
    // Where each paragraph begins, as plain bytes: store or send them anywhere.
    std::vector<std::string> bookmarks;
    textread::Paragraph paragraph;
    for (;;) {
      bookmarks.emplace_back(reader.tell().bytes());
      if (!reader.next(paragraph)) break;
      std::cout << paragraph.offset << ": " << paragraph.text << '\n';
    }
    const std::string& middle = bookmarks[bookmarks.size() / 2];
    textread::Reader again = library.open(argv[1]);
    again.seek(textread::Bookmark::FromBytes(middle));
    for (const textread::Paragraph& paragraph : again) {
      std::cout << "again " << paragraph.offset << ": " << paragraph.text << '\n';
    }
  } catch (const textread::Error& error) {
    std::cerr << "embed_cpp: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
