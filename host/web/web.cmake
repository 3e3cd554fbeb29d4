# The `web` target: the page built with Emscripten (host/web/CMakeLists.txt) into ZUB_WEB_DIR, from this
# build's generated sources and block. Defined only where emcmake is installed.
find_program(ZUB_EMCMAKE emcmake)
# Emscripten's JavaScript optimiser needs acorn, which Debian installs as a Node module of its own.
find_path(ZUB_NODE_MODULES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs /usr/local/lib/node_modules)
set(ZUB_WEB_DIR ${CMAKE_BINARY_DIR}/web CACHE PATH "Where the web target puts the page")
if(ZUB_EMCMAKE AND ZUB_NODE_MODULES AND TARGET zub_block)
  set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=${ZUB_NODE_MODULES})
  add_custom_target(web
    COMMAND ${web_env} ${ZUB_EMCMAKE} ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/host/web -B ${CMAKE_BINARY_DIR}/web-build
            -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_WERROR=${ZUB_WERROR} -DZUB_GENERATED_DIR=${ZUB_GEN_DIR}
            -DZUB_BLOCK=${ZUB_BLOCK} -DZUB_WEB_DIR=${ZUB_WEB_DIR}
    COMMAND ${web_env} ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}/web-build
    COMMENT "Building the web page into ${ZUB_WEB_DIR}"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(web zub_font zub_text zub_block)
  # The images the page links to, made by the native build: the icons for the manifest, and the preview
  # for shared links, scene 3's picture with the song's first line as the intro shows it at 57.5 s
  # (retrace 4030: the run writes every 4030th frame, and the whole run takes a few seconds).
  set(web_images ${ZUB_WEB_DIR}/icon-192.png ${ZUB_WEB_DIR}/icon-512.png ${ZUB_WEB_DIR}/preview.png)
  foreach(size 192 512)
    add_custom_command(OUTPUT ${ZUB_WEB_DIR}/icon-${size}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUB_WEB_DIR}
      COMMAND icon ${CMAKE_SOURCE_DIR}/data/picture.pcx ${ZUB_WEB_DIR}/icon-${size}.png ${size}
      DEPENDS icon ${CMAKE_SOURCE_DIR}/data/picture.pcx
      VERBATIM)
  endforeach()
  set(preview_frames ${CMAKE_BINARY_DIR}/web-preview)
  add_custom_command(OUTPUT ${ZUB_WEB_DIR}/preview.png
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${preview_frames}
    COMMAND ${CMAKE_BINARY_DIR}/zub --headless --keys 1,2 --frames ${preview_frames} --frame-step 4030
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUB_WEB_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${preview_frames}/frame-004030.png ${ZUB_WEB_DIR}/preview.png
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${preview_frames}
    DEPENDS zub_appended ${CMAKE_BINARY_DIR}/zub
    COMMENT "The page's preview image"
    VERBATIM)
  add_custom_target(web_images DEPENDS ${web_images})
  add_dependencies(web web_images)
endif()
