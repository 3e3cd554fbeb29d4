# What an installed zub is made of: the version the programs tell, the files `cmake --install` puts in
# the prefix (both programs, their pages, completions, desktop entries, the icon, the docs) and the
# Debian package that CPack makes of them (scripts/package).

# --- The version: PROJECT_VERSION, and the commit when built from a checkout (looked up at every build).
set(ZUB_VERSION_HEADER ${ZUB_GEN_DIR}/zub_version.h)
add_custom_target(zub_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION} -DOUT=${ZUB_VERSION_HEADER}
          -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
  BYPRODUCTS ${ZUB_VERSION_HEADER}
  VERBATIM)
add_dependencies(zub_host zub_version)
target_include_directories(zub_host PRIVATE ${ZUB_GEN_DIR})

# --- Files made at build time for the install.
set(ZUB_SHARE_DIR ${CMAKE_BINARY_DIR}/share)
file(MAKE_DIRECTORY ${ZUB_SHARE_DIR})

# The icon: a square of the intro's picture, at the sizes of the hicolor theme that desktops ask for.
add_executable(icon ${CMAKE_SOURCE_DIR}/tools/icon.cpp)
target_link_libraries(icon PRIVATE PNG::PNG)
set(ZUB_ICON_SIZES 48 64 128 256)
set(ZUB_ICONS)
foreach(size ${ZUB_ICON_SIZES})
  add_custom_command(
    OUTPUT ${ZUB_SHARE_DIR}/zub-${size}.png
    COMMAND icon ${CMAKE_SOURCE_DIR}/data/picture.pcx ${ZUB_SHARE_DIR}/zub-${size}.png ${size}
    DEPENDS icon ${CMAKE_SOURCE_DIR}/data/picture.pcx
    VERBATIM)
  list(APPEND ZUB_ICONS ${ZUB_SHARE_DIR}/zub-${size}.png)
endforeach()

# Shell completions, written from each program's --help (tools/completions.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZUB_COMPLETIONS)
foreach(program zub zubplay)
  set(binary $<TARGET_FILE:${program}>)
  if(program STREQUAL "zub")
    set(binary $<TARGET_FILE:zub_image>)  # its --help is the appended program's
  endif()
  add_custom_command(
    OUTPUT ${ZUB_SHARE_DIR}/bash/${program} ${ZUB_SHARE_DIR}/zsh/_${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUB_SHARE_DIR}/bash ${ZUB_SHARE_DIR}/zsh
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/completions.py ${program} ${binary}
            ${ZUB_SHARE_DIR}/bash/${program} ${ZUB_SHARE_DIR}/zsh/_${program}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/completions.py ${binary}
    COMMENT "Writing the completions of ${program}"
    VERBATIM)
  list(APPEND ZUB_COMPLETIONS ${ZUB_SHARE_DIR}/bash/${program} ${ZUB_SHARE_DIR}/zsh/_${program})
endforeach()
# The manual pages compressed, as Debian installs them (gzip -n: no name or time inside, the same bytes
# at every build).
find_program(ZUB_GZIP gzip REQUIRED)
set(ZUB_PAGES)
foreach(page zub zubplay)
  add_custom_command(
    OUTPUT ${ZUB_SHARE_DIR}/${page}.1.gz
    COMMAND ${ZUB_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/docs/${page}.1 > ${ZUB_SHARE_DIR}/${page}.1.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1)
  list(APPEND ZUB_PAGES ${ZUB_SHARE_DIR}/${page}.1.gz)
endforeach()
add_custom_target(zub_install_files ALL DEPENDS ${ZUB_ICONS} ${ZUB_COMPLETIONS} ${ZUB_PAGES})

# --- The install.
include(GNUInstallDirs)
# zub is installed as the file it is, not as a target: stripping it (cmake --install --strip) would cut
# the block off its end.
install(PROGRAMS ${CMAKE_BINARY_DIR}/zub DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zubplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZUB_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB ZUB_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${ZUB_DOCS}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES desktop/zub.desktop desktop/zubplay.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${ZUB_ICON_SIZES})
  install(FILES ${ZUB_SHARE_DIR}/zub-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME zub.png)
endforeach()
install(FILES ${ZUB_SHARE_DIR}/bash/zub ${ZUB_SHARE_DIR}/bash/zubplay
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Where zsh looks: site-functions under most prefixes, but Debian's zsh looks in vendor-completions under
# /usr (where the package installs). Decided when installing, as the prefix may be given only then.
install(CODE "set(zub_zsh_dir site-functions)
if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" AND EXISTS /etc/debian_version)
  set(zub_zsh_dir vendor-completions)
endif()")
install(FILES ${ZUB_SHARE_DIR}/zsh/_zub ${ZUB_SHARE_DIR}/zsh/_zubplay
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/\${zub_zsh_dir})

# --- The Debian package (cpack -G DEB in the build folder, or scripts/package).
# The programs' own NEEDED (libc, libm, libpng, zlib) become Depends through dpkg-shlibdeps. SDL and
# FFmpeg's libraries are opened at run time, so they are named here, by the Debian packages that hold
# this system's libraries of the sonames the code opens. SDL is a Depends: zub and zubplay --window, which
# the desktop entries start, need it (SDL_SetTextureScaleMode, the newest call used, came with 2.0.12).
# FFmpeg's are Recommends: only --video opens them, and a run without them says so; apt installs them
# by default, and a system installed without Recommends does without the video writer's some 150
# libraries.
function(zub_debian_package soname fallback out)
  set(package ${fallback})
  find_program(dpkg_query dpkg-query)
  if(dpkg_query)
    execute_process(COMMAND ${dpkg_query} -S "*/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(owner MATCHES "^([a-z0-9][a-z0-9.+-]*)(:[a-z0-9]+)?: ")
      set(package ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${package} PARENT_SCOPE)
endfunction()
zub_debian_package(libSDL2-2.0.so.0 libsdl2-2.0-0 zub_sdl_package)
set(zub_ffmpeg_packages)
foreach(library avformat avcodec avutil)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_lib${library}_VERSION}")
  zub_debian_package(lib${library}.so.${major} lib${library}${major} package)
  list(APPEND zub_ffmpeg_packages ${package})
endforeach()
list(JOIN zub_ffmpeg_packages ", " zub_ffmpeg_packages)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zub)
set(CPACK_PACKAGE_VENDOR "the zub project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1990s PC intro and tracker-module player on a virtual PC")
# The package's long description, under the summary; each paragraph one line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zub re-creates a 1990s PC intro: three music-synchronised VGA scenes and a credits screen, with its own tracker-module player for a Sound Blaster, a Gravis Ultrasound or a port DAC, on a small virtual PC. It plays in a window, or headless, writing frames, audio and video.

zubplay plays four-channel ProTracker modules through the same player, in the terminal or in a window, describes them or renders them to WAV files.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zub developers <zub@invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${zub_sdl_package} (>= 2.0.12)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${zub_ffmpeg_packages}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
