# Programs of imagefiles/: one add_program line each.
