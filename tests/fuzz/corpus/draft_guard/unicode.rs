pub fn größe() -> u8 { let café = 1; // ​
  let s = " 🦀"; café }
/// docs  
const C: char = ' ';