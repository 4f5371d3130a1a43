# Programs of reports/: one add_program line each.
