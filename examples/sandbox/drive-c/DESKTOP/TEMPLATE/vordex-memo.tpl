Vordex memo template
