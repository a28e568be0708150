# Turns public key files ("ed25519-public <64 hex>", '#' comments) into the list that
# trusted_keys.cpp compiles in. Used at configure time through include(), and at build time as
# a script: cmake -DKEY_FILES=a.pub;b.pub -DOUTPUT=file.inc -P trusted_keys.cmake
function(patch_write_trusted_keys output)
  set(text "// Generated from the trusted public key files; do not edit.\n")
  foreach(key_file IN LISTS ARGN)
    if(NOT EXISTS "${key_file}")
      message(FATAL_ERROR "Trusted key file not found: ${key_file}")
    endif()
    file(STRINGS "${key_file}" lines)
    set(found "")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      set(hex "")
      if(line MATCHES "^ed25519-public ([0-9a-fA-F]+)$")
        set(hex "${CMAKE_MATCH_1}")
      endif()
      string(LENGTH "${hex}" hex_length)
      if(NOT found STREQUAL "" OR NOT hex_length EQUAL 64)
        message(FATAL_ERROR "${key_file} is not a public key file: it must hold exactly one "
                            "line \"ed25519-public <64 hex digits>\" (mkpatch keygen writes it)")
      endif()
      set(found "${hex}")
    endforeach()
    if(found STREQUAL "")
      message(FATAL_ERROR "${key_file} holds no public key")
    endif()
    string(APPEND text "\"${found}\",\n")
  endforeach()
  # Rewritten only when it changes, so that a fresh configure does not rebuild the client.
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
endfunction()

# The game ID as one quoted string for trusted_keys.cpp; checked here, since the client and
# mkpatch take the same form (1 to 64 of A-Z a-z 0-9 . _ -).
function(patch_write_game_id output game_id)
  string(LENGTH "${game_id}" game_id_length)
  if(NOT game_id STREQUAL "" AND (game_id_length GREATER 64 OR NOT game_id MATCHES "^[A-Za-z0-9._-]+$"))
    message(FATAL_ERROR "PATCH_GAME_ID \"${game_id}\" is not a game ID: 1 to 64 of A-Z a-z 0-9 . _ -")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT "\"${game_id}\"\n" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  patch_write_trusted_keys("${OUTPUT}" ${KEY_FILES})
endif()
