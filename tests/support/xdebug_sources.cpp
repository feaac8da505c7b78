#include "tests/support/xdebug_sources.hpp"

#include "tests/support/test_archives.hpp"

namespace wyvel::testing {

void serve_xdebug_sources(Publisher& publisher, const std::filesystem::path& dir, const std::string& release,
                          const std::string& xdebug, std::string_view xdebug_configure) {
    std::filesystem::create_directories(dir);
    const std::string php_configure =
        "#!/bin/sh\nfor a; do case $a in --prefix=*) p=${a#--prefix=};; esac; done\nmkdir -p \"$p/bin\"\n"
        "printf '#!/bin/sh\\nexit 0\\n' > \"$p/bin/phpize\"\nprintf '#!/bin/sh\\necho 20230831\\n' > "
        "\"$p/bin/php-config\"\nchmod +x \"$p/bin/\"*\n";
    const auto php = dir / ("php-" + release + ".tar.gz");
    write_python_archive(php, ArchiveFormat::tar_gz,
                         {{"php-" + release + "/configure", php_configure, EntryType::file, 0755},
                          {"php-" + release + "/Makefile", "install-headers install-build install-programs:\n\t@true\n"}});
    publisher.route("/distributions/php-" + release + ".tar.gz", ok_reply(file_bytes(php)));
    const auto source = dir / ("xdebug-" + xdebug + ".tgz");
    write_python_archive(source, ArchiveFormat::tar_gz,
                         {{"xdebug-" + xdebug + "/configure", std::string(xdebug_configure), EntryType::file, 0755},
                          {"xdebug-" + xdebug + "/Makefile",
                           "all:\n\tmkdir -p modules && printf 'module' > modules/xdebug.so\n"}});
    publisher.route("/files/xdebug-" + xdebug + ".tgz", ok_reply(file_bytes(source)));
}

} // namespace wyvel::testing
