echo 'scale=16310; sqrt(9999)' | BC_LINE_LENGTH=0 bc -l | cut -c1-16303 > sqrt9999.txt
