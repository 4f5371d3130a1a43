# Programs of imagefiles/: one add_program line each.
add_program(starimgf imagefiles)
add_program(starimgs imagefiles)
